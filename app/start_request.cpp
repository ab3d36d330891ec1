#include "app/start_request.h"

namespace tarnwick {

StartRequest ClassifyStart(const std::vector<std::string>& args, bool nothingIsUsage) {
    if (args.empty()) return nothingIsUsage ? StartRequest::ShortUsage : StartRequest::Run;
    for (const std::string& arg : args) {
        // A single "-h" is no keyword of ours: everyone's habit for the help.
        if (arg == "-h" || arg == "-H" || arg == "--help") return StartRequest::Help;
        if (arg == "--version") return StartRequest::Version;
    }
    return StartRequest::Run;
}

}  // namespace tarnwick
