#pragma once
// The authentication log: "KavixServer.log", two lines per connection attempt, CRLF line ends,
// appended. Shared by every connection thread: one attempt at a time holds the file, and its two
// lines are written in one write, whole or not at all, so they always stand together.
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace kavix::service {

inline constexpr std::string_view kAuthenticationLogName = "KavixServer.log";

class AuthenticationLog {
  public:
    // Told each attempt's two lines once they are written (for the status page); may be empty.
    using Written = std::function<void(const std::string& lines)>;
    // `clock` must outlive the log. `failing`, when given, is kept equal to lastWriteFailed()
    // (for readiness) and must outlive the log.
    AuthenticationLog(std::filesystem::path folder, const Clock& clock, Written written = {},
                      std::atomic<bool>* failing = nullptr);

    // Opens the file, asks `decide` for the outcome, writes line 1 with `user` and line 2 with
    // the outcome, and closes the file. Returns the outcome. Throws EOSError with the system's
    // message when the file cannot be opened or written; a write that fails partway is cut back,
    // so that the file never keeps part of an attempt.
    bool record(std::string_view user, const std::function<bool()>& decide);

    const std::filesystem::path& path() const { return path_; }
    // The last attempt could not be written (so it failed); false again once one is written.
    bool lastWriteFailed() const { return failed_; }

    // The user name as it goes into the log: control characters, backslashes, bytes that are not
    // UTF-8 and Unicode line separators are escaped (\r \n \t \\ \xNN \u2028), so a name can
    // never start a line of its own; very long names are cut short with "...".
    static std::string escapeUser(std::string_view user);

  private:
    std::filesystem::path path_;
    const Clock& clock_;
    Written written_;
    std::mutex mutex_;
    std::atomic<bool> failed_{false};
    std::atomic<bool>* failing_ = nullptr;
    void failed(bool yes);
};

}  // namespace kavix::service
