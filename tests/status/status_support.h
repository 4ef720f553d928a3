#pragma once
// What the status listener's tests share: a kavixd on a demo site with its status listener on
// a free loopback port, clients signed in to it, HTTP requests and commands run in a shell.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client_connection.h"
#include "tests/support/daemon_process.h"

namespace kavix::test {

inline constexpr const char* kTransportUser = "AbcdefghijKLMNOPqrst";
inline constexpr const char* kTransportPassword = "TransportSecretXyzwabcdA";
inline constexpr const char* kCipherKey = "CipherSecret0123";
inline constexpr const char* kDemoPassword = "Demo-Secret-Tomato-77";
inline constexpr const char* kStatusToken = "Status-Secret-Token-4242";

struct HttpAnswer {
    int status = 0;  // 0: no answer
    std::string body;
    std::string contentType;
};
// GET http://host:port/path from this process; `token` adds a bearer token.
HttpAnswer httpGet(const std::string& host, int port, const std::string& path,
                   const std::string& token = "");

struct CommandResult {
    int code = -1;
    std::string output;  // stdout and stderr
};
// Through the shell; `withStderr`: stderr joins stdout.
CommandResult runCommand(const std::string& command, bool withStderr = true);
std::string shellQuoted(const std::string& text);

// A loopback port that nothing listens on right now.
int freeLoopbackPort();

// kavixd started on `settings`; the ports it logged.
struct RunningServer {
    std::unique_ptr<kavix::testing::DaemonProcess> process;
    int clientPort = 0;
    int statusPort = 0;
};
RunningServer startKavixd(const std::filesystem::path& settings,
                          std::vector<std::string> environment = {});

// The settings of a kavixd on `dataLines` (DataDirectory, OdbcConnectionTemplate, ...), with the
// test's secrets; `extra` are more top-level lines, `tables` more tables at the end.
std::filesystem::path writeSettings(const std::filesystem::path& folder, const std::string& extra,
                                    const std::string& databaseLines,
                                    const std::string& serviceDatabase,
                                    const std::string& serviceUser, const std::string& tables = "");

// A client signed in to `database` as `user` (transport, service account, own account).
std::unique_ptr<client::ClientConnection> signIn(int port, const std::string& database,
                                                 const std::string& user);

// Polls `probe` (true: done) until it holds, at most `bound` seconds (a generous bound, not a
// speed check).
bool eventually(const std::function<bool()>& probe, int bound = 60);

}  // namespace kavix::test
