#pragma once
// The transfer file of a transfer into a file, written so that no file is
// ever lost to it: the pieces go into a temporary file beside the chosen one,
// which takes the chosen name only when the whole transfer succeeded. A
// failure or a cancel removes the temporary file alone; a file that had the
// chosen name before stays exactly as it was.
#include <string>

#include "app/file.h"

namespace tarnwick {

class TransferFileWriter {
public:
    TransferFileWriter() = default;
    ~TransferFileWriter();
    TransferFileWriter(const TransferFileWriter&) = delete;
    TransferFileWriter& operator=(const TransferFileWriter&) = delete;

    // Makes the temporary file beside target (a link is followed to the file
    // it names). A target that exists and is no regular file (a device, a
    // pipe) is written directly, as nothing can be put in its place. False,
    // with the failure recorded as "file cannot be created" under the
    // transfer's function code, when no file can be made there or the target
    // may not be replaced.
    bool Create(const std::string& target);
    File& GetFile() { return file_; }
    // Pushes the bytes to the disk and gives the file the chosen name. False,
    // with a write failure recorded, when either fails; the temporary file is
    // then removed and the old file stays.
    bool Commit();

private:
    File file_;
    std::string target_;     // where the result goes (a link resolved)
    std::string temporary_;  // empty when writing the target directly
    bool committed_ = false;
};

}  // namespace tarnwick
