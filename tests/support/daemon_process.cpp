#include "tests/support/daemon_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace kavix::testing {

DaemonProcess::DaemonProcess(const std::string& program, const std::filesystem::path& settings,
                             std::vector<std::string> args, std::vector<std::string> environment,
                             Stderr stderrKind) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    // Room for a long test's log between two reads: a server that fills the pipe blocks in its
    // logger while the test waits for its answer. The default (64 KiB) is kept when refused.
    ::fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
    if (stderrKind == Stderr::Journal) {
        struct stat st {};
        if (::fstat(fds[1], &st) != 0) throw std::runtime_error("fstat");
        environment.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" +
                              std::to_string(st.st_ino));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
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
    err_ = fds[0];
    if (rc != 0) {
        ::close(err_);
        throw std::runtime_error("spawn " + program);
    }
}

DaemonProcess::~DaemonProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(err_);
}

std::string DaemonProcess::waitForLine(const std::regex& pattern) {
    for (;;) {
        for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            all_ += line + "\n";
            if (std::regex_search(line, pattern)) return line;
        }
        pollfd p{err_, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) return "";
        char buffer[1024];
        const ssize_t n = ::read(err_, buffer, sizeof buffer);
        if (n <= 0) return "";
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

int DaemonProcess::stop(int signal) {
    ::kill(pid_, signal);
    return exitCode();
}

int DaemonProcess::exitCode() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string DaemonProcess::output() {
    if (pid_ < 0) waitForLine(std::regex("$^"));  // ended: its output is whole
    return all_ + pending_;
}

}  // namespace kavix::testing
