#pragma once
// What kavix-admin talks through: streams, the environment and the terminal, so that tests
// can drive every command in-process.
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

namespace kavix::admin {

struct AdminIo {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool inIsTerminal = false;
    std::function<std::optional<std::string>(const std::string&)> env;
    // Asks on the terminal without echo; throws Exception when there is no terminal.
    std::function<std::string(const std::string& prompt)> askHidden;
};

// A new password: asked twice on a terminal, else the first line of standard input.
std::string readNewPassword(AdminIo& io, const std::string& user);

// The password of an existing account: `variable` from the environment, else asked.
std::string readPassword(AdminIo& io, const std::string& user, const std::string& variable);

// Asks on /dev/tty with echo switched off.
std::string askOnTerminal(const std::string& prompt);

}  // namespace kavix::admin
