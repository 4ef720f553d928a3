#include "service/authentication_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/errors.h"
#include "common/time_text.h"
#include "service/log_text.h"

namespace kavix::service {
namespace {

// Longer names are cut in the log: the transport user has 20 letters, and a peer must not be
// able to fill the disk through its user name.
constexpr std::size_t kMaxLoggedUserBytes = 256;

constexpr std::string_view kAttempted = "  Authentication Attempted  : ";
constexpr std::string_view kResult = "  Authentication Result     : ";

class FileHandle {
  public:
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Close explicitly so that a failing close (delayed write error) is reported.
    int release() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

[[noreturn]] void fail(std::string_view what, int err) {
    throw EOSError("Cannot " + std::string(what) + " the authentication log " +
                   std::string(kAuthenticationLogName) + ": " + std::strerror(err));
}

// Appends `text` whole or not at all: a short or failed write (disk full, file size limit) is
// cut back to where it began, so that no torn line is left for the next attempt's lines to run
// on from.
void appendWhole(const FileHandle& file, const std::string& text) {
    struct stat st {};
    const bool regular = ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode);
    const off_t start = regular ? st.st_size : 0;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(file.get(), text.data() + done, text.size() - done);
        if (n < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            // Only what this write added, and only while nobody else has appended since.
            if (regular && done > 0 && ::fstat(file.get(), &st) == 0 &&
                st.st_size == start + static_cast<off_t>(done)) {
                (void)!::ftruncate(file.get(), start);
            }
            fail("write", err);
        }
        done += static_cast<std::size_t>(n);
    }
}

// True when the file is not empty and its last byte ends no line (a torn line left by a crash
// or by another program).
bool endsMidLine(const FileHandle& file) {
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
    char last = '\n';
    return ::pread(file.get(), &last, 1, st.st_size - 1) == 1 && last != '\n';
}

}  // namespace

AuthenticationLog::AuthenticationLog(std::filesystem::path folder, const Clock& clock,
                                     Written written, std::atomic<bool>* failing)
    : path_(std::move(folder) / kAuthenticationLogName),
      clock_(clock),
      written_(std::move(written)),
      failing_(failing) {}

void AuthenticationLog::failed(bool yes) {
    failed_ = yes;
    if (failing_) *failing_ = yes;
}

std::string AuthenticationLog::escapeUser(std::string_view user) {
    return escapeLogText(user, kMaxLoggedUserBytes);
}

bool AuthenticationLog::record(std::string_view user, const std::function<bool()>& decide) {
    std::lock_guard lock(mutex_);
    // Read access only serves the look at the last byte; a file that may only be written to is
    // appended to all the same.
    constexpr int kFlags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(path_.c_str(), O_RDWR | kFlags, 0640);
    if (fd < 0 && errno == EACCES) fd = ::open(path_.c_str(), O_WRONLY | kFlags, 0640);
    FileHandle file(fd);
    if (file.get() < 0) {
        failed(true);
        fail("open", errno);
    }
    // Both lines go out in one write once the outcome is known, each with its own time.
    std::string lines = endsMidLine(file) ? "\r\n" : "";
    lines += formatYmdHns(clock_.now()) + std::string(kAttempted) + escapeUser(user) + "\r\n";
    const bool valid = decide();
    lines += formatYmdHns(clock_.now()) + std::string(kResult) + (valid ? "Success" : "Failure") +
             "\r\n";
    try {
        appendWhole(file, lines);
    } catch (...) {
        failed(true);
        throw;
    }
    if (file.release() != 0) {
        failed(true);
        fail("write", errno);
    }
    failed(false);
    if (written_) written_(lines);
    return valid;
}

}  // namespace kavix::service
