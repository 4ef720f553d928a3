#include "service/authentication_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/errors.h"
#include "common/time_text.h"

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

void writeLine(const FileHandle& file, const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(file.get(), line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write", errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

// Length of the valid UTF-8 sequence starting at s[i], 0 when it is not one.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

void appendHex(std::string& out, unsigned char c) {
    constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

}  // namespace

AuthenticationLog::AuthenticationLog(std::filesystem::path folder, const Clock& clock)
    : path_(std::move(folder) / kAuthenticationLogName), clock_(clock) {}

std::string AuthenticationLog::escapeUser(std::string_view user) {
    std::string out;
    std::size_t i = 0;
    while (i < user.size() && out.size() < kMaxLoggedUserBytes) {
        const auto c = static_cast<unsigned char>(user[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            appendHex(out, c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const std::size_t len = utf8Length(user, i); len == 0) {
            appendHex(out, c);
        } else {
            const std::string_view seq = user.substr(i, len);
            // C1 controls (NEL among them) and the Unicode line and paragraph separators.
            if (seq == "\xE2\x80\xA8") {
                out += "\\u2028";
            } else if (seq == "\xE2\x80\xA9") {
                out += "\\u2029";
            } else if (len == 2 && c == 0xC2 && static_cast<unsigned char>(seq[1]) < 0xA0) {
                appendHex(out, c);
                appendHex(out, static_cast<unsigned char>(seq[1]));
            } else {
                out += seq;
            }
            i += len;
            continue;
        }
        ++i;
    }
    if (i < user.size()) out += "...";
    return out;
}

bool AuthenticationLog::record(std::string_view user, const std::function<bool()>& decide) {
    std::lock_guard lock(mutex_);
    FileHandle file(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640));
    if (file.get() < 0) fail("open", errno);
    writeLine(file,
              formatYmdHns(clock_.now()) + std::string(kAttempted) + escapeUser(user) + "\r\n");
    const bool valid = decide();
    writeLine(file, formatYmdHns(clock_.now()) + std::string(kResult) +
                        (valid ? "Success" : "Failure") + "\r\n");
    if (file.release() != 0) fail("write", errno);
    return valid;
}

}  // namespace kavix::service
