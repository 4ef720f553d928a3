/*
 * Writes log lines to standard error in one of two forms, chosen once in the constructor by
 * isJournalStream(). Both the timed and the untimed path build the complete line and pass it to
 * write(), which serialises output across the whole process.
 */
#include "service/stderr_log.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "common/time_text.h"

namespace kavix::service {
namespace {

// sd-daemon's "<n>" prefixes.
const char* priority(LogLevel level) {
    switch (level) {
        case LogLevel::Error:
            return "<3>";
        case LogLevel::Warning:
            return "<4>";
        case LogLevel::Info:
            // Leaves the switch for the shared return, which also covers values outside the
            // enumeration.
            break;
    }
    return "<6>";
}

}  // namespace

bool isJournalStream(const char* journalStream, int fd) {
    if (!journalStream) return false;
    const std::string_view text(journalStream);
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    const char* end = text.data() + text.size();
    const auto d = std::from_chars(text.data(), text.data() + colon, device);
    const auto i = std::from_chars(text.data() + colon + 1, end, inode);
    // Both numbers must fill their part entirely: "8:1234" gives device 8 and inode 1234, while
    // "8:12x" is refused.
    if (d.ec != std::errc() || d.ptr != text.data() + colon || i.ec != std::errc() ||
        i.ptr != end) {
        return false;
    }
    struct stat st {};
    // The variable alone proves nothing, since a process inherits it even when its stderr was
    // redirected; the descriptor itself must match.
    if (::fstat(fd, &st) != 0) return false;
    return static_cast<unsigned long long>(st.st_dev) == device &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

StderrLog::StderrLog(const Clock& clock, std::string program)
    : clock_(clock),
      program_(std::move(program)),
      journal_(isJournalStream(std::getenv("JOURNAL_STREAM"), 2)) {}

void StderrLog::operator()(LogLevel level, const std::string& line) {
    write(journal_ ? std::string(priority(level)) + line + "\n"
                   : formatYmdHns(clock_.now()) + " " + program_ + ": " + line + "\n");
}

void StderrLog::untimed(LogLevel level, const std::string& line) {
    write(journal_ ? std::string(priority(level)) + line + "\n" : program_ + ": " + line + "\n");
}

void StderrLog::write(const std::string& text) {
    // One process-wide lock: both lines of two threads must not interleave on the same stream.
    static std::mutex mutex;
    // Shared by all StderrLog objects, because they write to the same stream.
    std::lock_guard lock(mutex);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace kavix::service
