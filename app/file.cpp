/*
 * Wraps one POSIX file descriptor that the File object owns and closes in its destructor; a move
 * hands the descriptor over and leaves the source at -1. Open and Adopt close any current
 * descriptor first. Read and Write loop over partial transfers and EINTR, so callers see whole
 * counts. DiscardCreatedFile closes a file and unlinks it only if its path names a regular file.
 */
#include "app/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

File::~File() { Close(); }

// The source is left at -1 so only one object closes the descriptor.
File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
    // Without the self-check, Close would shut the descriptor this object then keeps.
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

bool File::Open(const std::string& path, Mode mode) {
    Close();
    // O_CLOEXEC keeps the descriptor from being inherited by programs this process executes.
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
    // Create empties an existing file; the 0666 mode applies only to a new file and is reduced by
    // the umask.
    case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st {};
    // open accepts a directory for reading, so fstat rejects it here; errno is set after close so
    // the caller sees EISDIR.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return false;
    }
    fd_ = fd;
    path_ = path;
    return true;
}

// Takes ownership: the descriptor is closed by this object from now on.
void File::Adopt(int fd, const std::string& path) {
    Close();
    fd_ = fd;
    path_ = path;
}

void File::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Returns fewer than n only at end of file; an error after some bytes were read returns -1, not
// the partial count.
std::int64_t File::Read(void* buffer, std::size_t n) {
    if (fd_ < 0) return -1;
    auto* p = static_cast<unsigned char*>(buffer);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd_, p + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<std::int64_t>(got);
}

bool File::Write(const void* buffer, std::size_t n) {
    if (fd_ < 0) return false;
    const auto* p = static_cast<const unsigned char*>(buffer);
    std::size_t put = 0;
    while (put < n) {
        const ssize_t w = ::write(fd_, p + put, n - put);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write of zero bytes counts as failure, so the loop cannot spin forever.
        if (w == 0) return false;
        put += static_cast<std::size_t>(w);
    }
    return true;
}

std::int64_t File::Seek(std::int64_t offset, Whence whence) {
    if (fd_ < 0) return -1;
    const int w = whence == Whence::Begin ? SEEK_SET : whence == Whence::Current ? SEEK_CUR : SEEK_END;
    return ::lseek(fd_, offset, w);
}

std::int64_t File::Position() const {
    if (fd_ < 0) return -1;
    return ::lseek(fd_, 0, SEEK_CUR);
}

// Size from fstat, so the current position does not change.
std::int64_t File::Length() const {
    if (fd_ < 0) return -1;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

bool File::Flush() {
    if (fd_ < 0) return false;
    return ::fsync(fd_) == 0;
}

// stat follows symbolic links, and an empty path unlinks nothing.
void DiscardCreatedFile(File& file) {
    const std::string path = file.Path();
    file.Close();
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(path.c_str());
}

}  // namespace tarnwick
