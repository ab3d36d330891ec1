/*
 * Shows the first failure taken from the calling thread's failure record in a message box, then
 * appends the same text as a black log line; nothing happens when no message results.
 */
#include "ports/show_error.h"

#include <string>

#include "app/error_state.h"
#include "ports/log.h"
#include "ports/prompter.h"

namespace tarnwick {

int ShowError(Log& log, Prompter& prompter) {
    std::string source;
    const ErrorEntry first = TakeErrorForShowing(source);
    const auto message = ErrorMessage(first, source);
    // An entry that yields no message shows nothing and writes no log line, but the result is
    // still 0.
    if (!message) return 0;
    prompter.MessageBox(*message, MessageIcon::Exclamation, MessageButtons::Ok);
    log.AppendLog(*message + "\r\n", kLogBlack, kLogNormal);
    return 0;
}

}  // namespace tarnwick
