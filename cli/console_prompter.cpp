/*
 * Turns message boxes into single lines on stderr and answers them from a fixed Answers set, never
 * waiting for input. MessageLine flattens the text and adds the title and icon prefix. MessageBox
 * writes the line through WriteLine and keeps the text for TakeLastMessage, which hands it out
 * once. File dialogs print a line and return no file, and the save dialog takes the open path.
 * ChooseFont returns no font.
 */
#include "cli/console_prompter.h"

#include <utility>

#include "app/message_format.h"
#include "app/string_table.h"

namespace tarnwick {
namespace {

constexpr unsigned kAppTitleId = 57344;
constexpr unsigned kTextErrorPrefix = 11522;
constexpr unsigned kTextWarningPrefix = 11523;
constexpr unsigned kTextQuestionPrefix = 11524;
constexpr unsigned kTextNoFileDialog = 11525;

std::string Prefix(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Error: return Text(kTextErrorPrefix);
    case MessageIcon::Exclamation: return Text(kTextWarningPrefix);
    case MessageIcon::Question: return Text(kTextQuestionPrefix);
    case MessageIcon::Information:
    case MessageIcon::None: break;
    }
    return {};
}

}  // namespace

ConsolePrompter::ConsolePrompter(std::FILE* err) : ConsolePrompter(err, Answers{}) {}

ConsolePrompter::ConsolePrompter(std::FILE* err, Answers answers) : err_(err), answers_(answers) {}

// Each run of newlines becomes one " / ", and the blanks just before it and the single blank just
// after it are dropped. A newline at the very start or end adds nothing. Example: "Error \n disk
// full\n" becomes "Error / disk full".
std::string ConsolePrompter::MessageLine(const std::string& text, MessageIcon icon) {
    std::string joined;
    std::string pending;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            pending = " / ";
            continue;
        }
        if (!pending.empty()) {
            // Blanks around a line break carry no meaning on one line.
            while (!joined.empty() && joined.back() == ' ') joined.pop_back();
            if (!joined.empty()) joined += pending;
            pending.clear();
            if (c == ' ') continue;
        }
        joined += c;
    }
    while (!joined.empty() && joined.back() == ' ') joined.pop_back();
    // The title falls back to "Tarnwick" when BuiltinString gives nothing; the result is title, ":
    // ", the icon's prefix (empty for Information and None), then the joined text.
    return BuiltinString(kAppTitleId).value_or("Tarnwick") + ": " + Prefix(icon) + joined;
}

void ConsolePrompter::WriteLine(const std::string& line) {
    // The lock keeps lines written through this object from interleaving and is released before
    // MessageBox takes it again.
    std::lock_guard lock(mutex_);
    std::fputs((line + "\n").c_str(), err_);
    std::fflush(err_);
}

MessageAnswer ConsolePrompter::MessageBox(const std::string& text, MessageIcon icon,
                                          MessageButtons buttons) {
    WriteLine(MessageLine(text, icon));
    {
        std::lock_guard lock(mutex_);
        lastMessage_ = text;
    }
    // The answer depends only on the buttons, never on the text or icon.
    switch (buttons) {
    case MessageButtons::Ok: return answers_.ok;
    case MessageButtons::OkCancel: return answers_.okCancel;
    case MessageButtons::YesNo: return answers_.yesNo;
    case MessageButtons::YesNoCancel: return answers_.yesNoCancel;
    }
    return MessageAnswer::Ok;
}

std::string ConsolePrompter::TakeLastMessage() {
    std::lock_guard lock(mutex_);
    // The stored text is left empty, so a second call without a new message returns "".
    return std::exchange(lastMessage_, std::string{});
}

std::optional<std::string> ConsolePrompter::OpenFileDialog(const FileDialogRequest& request) {
    // The title is passed in parentheses, or as an empty argument when there is none.
    WriteLine("tarnwick-cli: " + FormatText(Text(kTextNoFileDialog),
                                            {request.title.empty() ? std::string{} : " (" + request.title + ")"}));
    return std::nullopt;
}

std::optional<std::string> ConsolePrompter::SaveFileDialog(const FileDialogRequest& request) {
    return OpenFileDialog(request);
}

std::optional<FontChoice> ConsolePrompter::ChooseFont(const FontChoice&, int, int) {
    return std::nullopt;
}

}  // namespace tarnwick
