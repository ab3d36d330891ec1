#pragma once
// tarnwick-cli's transfer commands:
//   -DOWNLOAD DOC.img          the document into the panel
//   -UPLOAD OUT.img            the panel into a new document, saved on success
//   -IMPEX -TOFILE DOC.img     the document into DOC.exp for a target variant
//                              (-VARIANT=KEY when the program INI offers several)
//   -IMPEX -IDENTIFY           the panel's type, memory layout and images
//                              (--json: as one JSON object on stdout)
//   -IMPEX -VERIFY DOC.img     does the panel hold the document's images?
//                              exit 0 the same, 4 it differs, 1 failed
// The boot prompt is printed and the program waits for the panel; Ctrl+C
// during a wait or a transfer is the status dialog's Cancel.
namespace tarnwick {

struct CliContext;

int RunDownloadCommand(CliContext& context);
int RunUploadCommand(CliContext& context);
int RunTransferToFileCommand(CliContext& context);
int RunIdentifyCommand(CliContext& context);
int RunVerifyCommand(CliContext& context);

}  // namespace tarnwick
