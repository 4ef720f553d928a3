#pragma once
// A server program (kavixd) run as a child process with KAVIX_SETTINGS set and its stderr on a
// pipe, for end-to-end tests. Killed when the object goes, if still running.
#include <sys/types.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace kavix::testing {

class DaemonProcess {
  public:
    // Journal: JOURNAL_STREAM names the stderr pipe, as systemd does when stderr is the journal.
    enum class Stderr { Pipe, Journal };
    // The child's environment is KAVIX_SETTINGS and the "NAME=value" entries of `environment`.
    DaemonProcess(const std::string& program, const std::filesystem::path& settings,
                  std::vector<std::string> args, std::vector<std::string> environment = {},
                  Stderr stderrKind = Stderr::Pipe);
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    // Reads stderr until a line matches (a generous bound, not a speed check); "" at the end of
    // the output or after 30 s without any.
    std::string waitForLine(const std::regex& pattern);
    // Sends `signal` and answers the exit code (-1 when it did not exit normally).
    int stop(int signal);
    int exitCode();
    pid_t pid() const { return pid_; }
    // The stderr read so far; once the program has ended (stop, exitCode), all of it.
    std::string output();

  private:
    pid_t pid_ = -1;
    int err_ = -1;
    std::string pending_;
    std::string all_;
};

}  // namespace kavix::testing
