#include "link/port_problem.h"

#include "app/message_format.h"
#include "app/string_table.h"

namespace tarnwick {
namespace {

constexpr unsigned kTextPortLine = 11350;
constexpr unsigned kTextMissing = 11351;
constexpr unsigned kTextAccessDenied = 11352;
constexpr unsigned kTextHeldByFlock = 11353;
constexpr unsigned kTextExclusiveMode = 11354;
constexpr unsigned kTextLockFile = 11355;
constexpr unsigned kTextSystem = 11356;
constexpr unsigned kTextHostNotFound = 11357;
constexpr unsigned kTextRefused = 11358;
constexpr unsigned kTextNoAnswer = 11359;
constexpr unsigned kTextNoComPortOption = 11360;
constexpr unsigned kTextBusy = 11361;
constexpr unsigned kTextSetupRefused = 11362;
constexpr unsigned kTextDropped = 11363;
constexpr unsigned kTextBadAddress = 11364;
constexpr unsigned kTextServerSaid = 11365;

// The system's or the server's own words, in brackets behind the reason.
std::string WithDetail(std::string text, const std::string& detail) {
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
}

}  // namespace

std::string LocalProblemText(LocalProblem problem, const std::string& detail) {
    switch (problem) {
    case LocalProblem::Missing: return Text(kTextMissing);
    case LocalProblem::AccessDenied: return Text(kTextAccessDenied);
    case LocalProblem::HeldByFlock: return Text(kTextHeldByFlock);
    case LocalProblem::ExclusiveMode: return Text(kTextExclusiveMode);
    case LocalProblem::LockFile: return FormatText(Text(kTextLockFile), {detail});
    case LocalProblem::System: return FormatText(Text(kTextSystem), {detail});
    }
    return {};
}

std::string RemoteProblemText(RemoteProblem problem, const RemotePortAddress& address,
                              const std::string& detail) {
    const std::string& host = address.host;
    const std::int64_t port = address.port;
    switch (problem) {
    case RemoteProblem::None: return {};
    case RemoteProblem::HostNotFound: return WithDetail(FormatText(Text(kTextHostNotFound), {host}), detail);
    case RemoteProblem::Refused: return FormatText(Text(kTextRefused), {host, port});
    case RemoteProblem::NoAnswer: return WithDetail(FormatText(Text(kTextNoAnswer), {host, port}), detail);
    case RemoteProblem::SetupRefused:
        return FormatText(Text(kTextSetupRefused), {host, port, detail});
    case RemoteProblem::Dropped: return FormatText(Text(kTextDropped), {host, port});
    case RemoteProblem::NoComPortOption:
    case RemoteProblem::Busy: {
        std::string text = FormatText(
            Text(problem == RemoteProblem::Busy ? kTextBusy : kTextNoComPortOption), {host, port});
        if (!detail.empty()) text += FormatText(Text(kTextServerSaid), {detail});
        return text;
    }
    }
    return {};
}

std::string BadAddressText(const std::string& why) { return FormatText(Text(kTextBadAddress), {why}); }

std::string PortProblemLine(const std::string& portName, const std::string& device,
                            const std::string& reason) {
    return FormatText(Text(kTextPortLine), {portName, device, reason});
}

}  // namespace tarnwick
