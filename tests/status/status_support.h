#pragma once
// What the status listener's tests share: a kavixd on a demo site with its status listener on
// a free loopback port, clients signed in to it, HTTP requests and commands run in a shell.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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

// Another host on this machine: a network namespace of this process's own, joined to this one by
// a veth pair, with address .2 there and .1 here on a /30; removed with the object. Needs root.
class PeerNamespace {
  public:
    PeerNamespace();
    ~PeerNamespace();  // takes the veth pair along
    PeerNamespace(const PeerNamespace&) = delete;
    PeerNamespace& operator=(const PeerNamespace&) = delete;

    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }
    const std::string& local() const { return local_; }
    const std::string& peer() const { return peer_; }

    // curl from the peer: the status code, then the body.
    std::pair<int, std::string> get(const std::string& url, const std::string& token) const;
    // A thread that runs `work` inside the namespace: the sockets it makes are the peer's.
    std::thread thread(std::function<void()> work) const;

  private:
    std::string name_, local_, peer_, error_;
};

// Polls `probe` (true: done) until it holds, at most `bound` seconds (a generous bound, not a
// speed check).
bool eventually(const std::function<bool()>& probe, int bound = 60);

}  // namespace kavix::test
