/*
 * Gets passwords for the commands, from a stream, the environment or the terminal. The two readers
 * work only through AdminIo, while askOnTerminal is the real prompt that a program can plug in as
 * askHidden.
 */
#include "apps/admin/admin_io.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "common/errors.h"

namespace kavix::admin {
namespace {

void dropLineEnd(std::string& s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
}

}  // namespace

// Either way the password is checked before it is returned, so callers change nothing on bad
// input.
std::string readNewPassword(AdminIo& io, const std::string& user) {
    std::string password;
    if (io.inIsTerminal) {
        password = io.askHidden("New password for " + user + ": ");
        if (io.askHidden("Repeat the password: ") != password)
            throw Exception("The two passwords differ; nothing was changed");
    } else if (!std::getline(io.in, password)) {
        // Reached at the end of input only; an empty line is read and refused below.
        throw Exception("No password on standard input");
    }
    dropLineEnd(password);
    if (password.empty()) throw Exception("The password must not be empty");
    return password;
}

std::string readPassword(AdminIo& io, const std::string& user, const std::string& variable) {
    if (auto value = io.env(variable)) return *value;
    std::string password = io.askHidden("Password for " + user + ": ");
    dropLineEnd(password);
    return password;
}

std::string askOnTerminal(const std::string& prompt) {
    // Opens the terminal itself, so asking works while standard input carries a script.
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) throw Exception("No terminal to ask for the password on");
    struct Closer {
        int fd;
        termios saved{};
        bool restore = false;
        // Runs on exceptions as well, so the terminal gets its echo back.
        ~Closer() {
            if (restore) ::tcsetattr(fd, TCSAFLUSH, &saved);
            ::close(fd);
        }
    } tty{fd};
    if (::write(fd, prompt.data(), prompt.size()) < 0)
        throw Exception("Cannot write to the terminal");
    if (::tcgetattr(fd, &tty.saved) == 0) {
        termios quiet = tty.saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Still echoes the final Enter, so later output starts on a new line.
        quiet.c_lflag |= ECHONL;
        if (::tcsetattr(fd, TCSAFLUSH, &quiet) == 0) tty.restore = true;
    }
    std::string line;
    char ch;
    while (::read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
}

}  // namespace kavix::admin
