/*
 * Runs a program as a child process and collects its stderr through a pipe. The constructor spawns
 * the child and then a reader thread, which appends to received_ under mutex_ and signals
 * changed_; waitForLine and output read that buffer under the same lock. waitForLine moves
 * consumed_ past the lines it has looked at, while output returns the buffer from its start. Once
 * the child has been waited for, pid_ is -1, which tells the destructor that there is nothing left
 * to kill.
 */
#include "tests/support/daemon_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>

namespace kavix::testing {

DaemonProcess::DaemonProcess(const std::string& program, const std::filesystem::path& settings,
                             std::vector<std::string> args, std::vector<std::string> environment,
                             Stderr stderrKind) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    if (stderrKind == Stderr::Journal) {
        // JOURNAL_STREAM holds device and inode as "device:inode". The child finds the same pair
        // on its stderr, because dup2 gives it this very pipe.
        struct stat st {};
        if (::fstat(fds[1], &st) != 0) throw std::runtime_error("fstat");
        environment.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" +
                              std::to_string(st.st_ino));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // This must come before the pointers are collected: a later push_back could move the strings
    // and leave envp pointing at freed memory.
    environment.push_back("KAVIX_SETTINGS=" + settings.string());
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program;
    std::vector<char*> argv{path.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // This process's write end is closed by now; if it stayed open, drain would never see the end
    // of the pipe.
    err_ = fds[0];
    if (rc != 0) {
        ::close(err_);
        throw std::runtime_error("spawn " + program);
    }
    // The thread starts last, because a constructor that throws runs no destructor, and destroying
    // a joinable thread ends the program.
    reader_ = std::thread([this] { drain(); });
}

void DaemonProcess::drain() {
    char buffer[4096];
    for (;;) {
        pollfd p{err_, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);  // wakes now and then to see whether to stop
        if (ready < 0 && errno != EINTR) return;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        // Nothing to read yet, or a signal broke the wait: go round again and look at stopping_.
        if (ready <= 0) continue;
        const ssize_t n = ::read(err_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard lock(mutex_);
        // A read error counts as the end too, so that no waiter is left hoping for more output.
        if (n <= 0) {
            ended_ = true;
        } else {
            received_.append(buffer, static_cast<std::size_t>(n));
        }
        changed_.notify_all();
        if (ended_) return;
    }
}

DaemonProcess::~DaemonProcess() {
    // The check matters: kill with pid -1 would signal every process this user may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    {
        std::lock_guard lock(mutex_);
        // A process started by the child may still hold the pipe open, so the reader cannot rely
        // on its end. It sees this flag within about 100 ms, and err_ is closed only after the
        // join, when nobody polls it any more.
        stopping_ = true;
    }
    if (reader_.joinable()) reader_.join();
    ::close(err_);
}

std::string DaemonProcess::waitForLine(const std::regex& pattern) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Only complete lines are looked at. With "a\nb\nc" and a pattern for b, "a" is skipped,
        // "b" is returned, consumed_ becomes 4, and "c" waits for its newline.
        for (std::size_t nl; (nl = received_.find('\n', consumed_)) != std::string::npos;) {
            std::string line = received_.substr(consumed_, nl - consumed_);
            consumed_ = nl + 1;
            if (std::regex_search(line, pattern)) return line;
        }
        if (ended_) return "";
        // New output restarts the 30 seconds, so they limit the silence and not the whole wait.
        const std::size_t seen = received_.size();
        if (!changed_.wait_for(lock, std::chrono::seconds(30),
                               [&] { return ended_ || received_.size() != seen; })) {
            return "";
        }
    }
}

int DaemonProcess::stop(int signal) {
    ::kill(pid_, signal);
    return exitCode();
}

int DaemonProcess::exitCode() {
    // Waits without a time limit and clears pid_, so a test takes the exit code once and keeps it.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string DaemonProcess::output() {
    std::unique_lock lock(mutex_);
    // Ended: its output is whole once every writer has closed the pipe.
    if (pid_ < 0) changed_.wait_for(lock, std::chrono::seconds(30), [&] { return ended_; });
    return received_;
}

void writeDemoSiteSettings(const std::filesystem::path& file, const std::filesystem::path& folder,
                           const DemoSiteSecrets& secrets, const std::string& extra) {
    std::ofstream out(file);
    // Port 0 in StatusListen lets the system choose the port. `extra` has to stay above
    // [[ServiceAccounts]], or TOML would count its keys as part of that table.
    out << "TransportUser = \"" << secrets.user << "\"\n"
        << "TransportPassword = \"" << secrets.password << "\"\n"
        << "TransportCipherKey = \"" << secrets.cipherKey << "\"\n"
        << extra << "\n"
        << "StatusListen = \"127.0.0.1:0\"\n"
        << "AuthenticationLogFolder = \"" << folder.string() << "\"\n"
        << "DataDirectory = \"" << (folder / "data").string() << "\"\n"
        << "OdbcConnectionTemplate = \"DSN={database}\"\n"
        << "NotificationSender = \"a@example.org\"\n"
        << "NotificationTarget = \"b@example.org\"\n"
        << "AddressServiceUrl = \"http://127.0.0.1:9/json\"\nDatabaseAliases = []\n"
        << "[[ServiceAccounts]]\nDatabases = [\"DEMO\"]\nUser = \"demosvc\"\n"
        << "Password = \"" << secrets.demoPassword << "\"\n";
    out.close();
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace kavix::testing
