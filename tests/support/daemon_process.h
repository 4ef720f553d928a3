#pragma once
// A server program (kavixd) run as a child process with KAVIX_SETTINGS set and its stderr on a
// pipe, for end-to-end tests. Killed when the object goes, if still running. A thread of its own
// drains the pipe all the time: a server that logs every request would otherwise block on a full
// pipe while the test only sends requests.
#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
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
    void drain();

    pid_t pid_ = -1;
    int err_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string received_;      // all of stderr so far
    std::size_t consumed_ = 0;  // what waitForLine has looked at
    bool ended_ = false;        // the pipe's end: every writer closed it
    bool stopping_ = false;
    std::thread reader_;
};

// The transport credentials and the demo site's password of a kavixd settings file.
struct DemoSiteSecrets {
    std::string user, password, cipherKey, demoPassword;
};

// Writes the settings of a kavixd that serves the demo site DEMO in `folder`/data with its
// service account demosvc, its logs in `folder`, no mail; `extra` lines stand before the rest.
// Readable by the owner only, as kavixd asks of a file with secrets.
void writeDemoSiteSettings(const std::filesystem::path& file, const std::filesystem::path& folder,
                           const DemoSiteSecrets& secrets, const std::string& extra = {});

}  // namespace kavix::testing
