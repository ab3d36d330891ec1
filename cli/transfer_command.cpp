#include "cli/transfer_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/ini_file.h"
#include "app/string_table.h"
#include "app/tarnwick_app.h"
#include "cli/commands.h"
#include "cli/console_choices.h"
#include "cli/console_interrupt.h"
#include "cli/console_log.h"
#include "cli/console_progress.h"
#include "cli/identity_json.h"
#include "document/tarnwick_doc.h"
#include "link/device_info.h"
#include "ports/log.h"
#include "ports/prompter.h"
#include "transfer/identify.h"
#include "transfer/transfer_view.h"

namespace tarnwick {
namespace {

// The console status dialog, except that the boot prompt is shown even with
// --quiet: the person has to act on it, and the program waits until they do.
class TransferStatusDialog : public cli::ConsoleStatusDialog {
public:
    TransferStatusDialog(cli::ConsoleProgressOptions options)
        : ConsoleStatusDialog(options), quiet_(options.quiet) {}

protected:
    void OnTextEmphasis(bool bold) override { emphasis_ = bold; }
    void OnText(const std::string& text) override {
        if (quiet_ && emphasis_ && !text.empty()) {
            std::string line = text;
            for (char& c : line)
                if (c == '\r') c = ' ';
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        }
        ConsoleStatusDialog::OnText(text);
    }

private:
    bool quiet_;
    bool emphasis_ = false;
};

class TransferStatusHost : public StatusDialogHost {
public:
    explicit TransferStatusHost(cli::ConsoleProgressOptions options) : options_(std::move(options)) {
        options_.lastTextLine = std::make_shared<std::string>();
    }
    std::unique_ptr<StatusDialog> CreateStatusDialog() override {
        return std::make_unique<TransferStatusDialog>(options_);
    }

private:
    cli::ConsoleProgressOptions options_;
};

enum class Kind { Download, Upload, ToFile };

constexpr unsigned kTextPanelIncomplete = 11252;

// Stand-ins that show nothing, for a look into the document before the run.
class SilentLog : public Log {
public:
    void AppendLog(const std::string&, std::uint32_t, unsigned) override {}
    void SetLogFormat(std::uint32_t, unsigned) override {}
    void ClearLog() override {}
};
class SilentPrompter : public Prompter {
public:
    MessageAnswer MessageBox(const std::string&, MessageIcon, MessageButtons buttons) override {
        return buttons == MessageButtons::YesNoCancel ? MessageAnswer::No : MessageAnswer::Ok;
    }
    std::optional<std::string> OpenFileDialog(const FileDialogRequest&) override { return {}; }
    std::optional<std::string> SaveFileDialog(const FileDialogRequest&) override { return {}; }
    std::optional<FontChoice> ChooseFont(const FontChoice&, int, int) override { return {}; }
};

// Before a transfer into a file: the variant must be clear from the command
// line. When the program INI offers several for the document's panel type
// and -VARIANT names none of them (or names one that is not there), the
// variants are listed and the call ends as incomplete, before any file is
// made. A document that cannot be opened is left to the run, which says why.
bool VariantIsClear(CliContext& context) {
    SilentLog log;
    SilentPrompter prompter;
    CTarnwickDoc document(log, prompter);
    if (!document.OnOpenDocument(context.app.batchFile) || document.PresentMask() == 0) return true;
    const std::string type = PanelTypeName(document.HardwareType());
    const std::vector<VariantEntry> variants = ReadTargetVariants(context.app, type);
    const std::string& key = context.app.batchVariant;
    if (variants.empty() || (variants.size() == 1 && key.empty())) return true;
    for (const auto& v : variants)
        if (!key.empty() && SameName(v.key, key)) return true;
    cli::ConsoleChoices(key).ChooseVariant(variants);
    return false;
}

// Runs body with a transfer view over a new document and the console's ports.
// The caller holds the InterruptScope (Ctrl+C is the status dialog's Cancel).
template <typename Body>
auto WithTransferView(CliContext& context, cli::ConsoleChoices& choices, Body&& body) {
    TransferStatusHost status(cli::DefaultConsoleProgressOptions(context.quiet));
    CTarnwickDoc document(context.log, context.prompter);
    document.OnNewDocument();
    TransferView view(TransferContext{context.app, document, choices, status});
    return body(view, document);
}

// An empty document: the command has nothing to work on (a document that
// could not be opened has said why already).
void SayNothingDone(const CliContext& context, const char* what) {
    std::fprintf(stderr, "tarnwick-cli: nothing %s: %s holds no images\n", what,
                 context.app.batchFile.c_str());
}

int Run(CliContext& context, Kind kind) {
    cli::InterruptScope interrupt(context.quiet);
    if (kind == Kind::ToFile && !VariantIsClear(context)) return kExitUsage;
    cli::ConsoleChoices choices(context.app.batchVariant);
    bool opened = false;
    bool incomplete = false;
    const TransferOutcome outcome =
        WithTransferView(context, choices, [&](TransferView& view, CTarnwickDoc& document) {
            TransferOutcome result = TransferOutcome::NotStarted;
            switch (kind) {
            case Kind::Download: result = view.OnTransfer(); break;
            case Kind::Upload: result = view.OnUpload(); break;
            case Kind::ToFile: result = view.TransferToFile(context.app.batchFile); break;
            }
            opened = !document.GetPathName().empty();
            incomplete = view.PanelLeftIncomplete();
            return result;
        });
    // The log says it too; a script that keeps only stderr must not miss
    // that the panel cannot boot into a system now.
    if (incomplete && !context.json && !StdoutIsStderr()) {
        std::string line = Text(kTextPanelIncomplete);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::fprintf(stderr, "tarnwick-cli: %s\n", line.c_str());
    }
    // The call was incomplete (the transfer it began failed and took its
    // file away again).
    if (choices.VariantUnresolved()) return kExitUsage;
    switch (outcome) {
    case TransferOutcome::Done: return kExitSuccess;
    case TransferOutcome::Failed: return kExitFailed;
    case TransferOutcome::NotStarted: break;
    }
    if (kind != Kind::Upload && opened) SayNothingDone(context, "transferred");
    return kExitFailed;
}

}  // namespace

int RunDownloadCommand(CliContext& context) { return Run(context, Kind::Download); }
int RunUploadCommand(CliContext& context) { return Run(context, Kind::Upload); }
int RunTransferToFileCommand(CliContext& context) { return Run(context, Kind::ToFile); }

int RunIdentifyCommand(CliContext& context) {
    cli::InterruptScope interrupt(context.quiet);
    cli::ConsoleChoices choices(std::string{});
    PanelIdentity identity;
    const TransferOutcome outcome =
        WithTransferView(context, choices, [&identity](TransferView& view, CTarnwickDoc&) {
            return view.OnIdentify(&identity);
        });
    if (outcome != TransferOutcome::Done) return kExitFailed;
    if (context.json) {
        const std::string json = IdentityJson(identity) + "\n";
        std::fwrite(json.data(), 1, json.size(), stdout);
        std::fflush(stdout);
    }
    return kExitSuccess;
}

int RunVerifyCommand(CliContext& context) {
    cli::InterruptScope interrupt(context.quiet);
    cli::ConsoleChoices choices(std::string{});
    bool opened = false;
    const VerifyOutcome outcome =
        WithTransferView(context, choices, [&opened](TransferView& view, CTarnwickDoc& document) {
            const VerifyOutcome result = view.OnVerify();
            opened = !document.GetPathName().empty();
            return result;
        });
    switch (outcome) {
    case VerifyOutcome::Same: return kExitSuccess;
    case VerifyOutcome::Differs: return kExitDiffers;
    case VerifyOutcome::Failed: return kExitFailed;
    case VerifyOutcome::NotStarted: break;
    }
    if (opened) SayNothingDone(context, "verified");
    return kExitFailed;
}

}  // namespace tarnwick
