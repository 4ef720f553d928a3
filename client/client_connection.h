#pragma once
// A client connection to a Kavix server: connects, takes the filter chain from the server's
// greeting, presents the transport credentials, then carries requests one after another.
// Thread-safe: calls from several threads are carried out one at a time. No Qt.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/remote_error.h"
#include "client/session_memory.h"
#include "common/value.h"
#include "protocol/messages.h"

namespace kavix::client {

// TLS to the server's TLS listener: its certificate is checked against `caFile` (empty: the
// system's trusted CAs) and must be made out to the host connected to (or `serverName`).
struct TlsOptions {
    bool enabled = false;
    std::string caFile;
    std::string certificateFile;  // with keyFile: a client certificate, for servers that ask
    std::string keyFile;
    std::string serverName;  // empty: the host
};

// Sessions that survive a server restart. When the server closes the session at a request
// boundary (an unnumbered Goodbye, while idle or in place of an answer), or the connection fails
// before a request has gone out, the connection connects again to the same address, presents the
// transport credentials, makes again the sign-ins and data-request calls that succeeded, and
// sends the request: the caller sees nothing. A request that may write is never sent twice:
// when the connection breaks after it went out, it fails with EUnknownOutcome. A packet read
// cannot go on in a new session (its rows waited in the old one): it fails with EOSError.
struct ReconnectOptions {
    bool enabled = true;
    int attempts = 10;                            // connections tried before giving up
    std::chrono::milliseconds firstWait{100};     // before the second attempt; doubles after each
    std::chrono::milliseconds longestWait{3000};  // 10 attempts take about 15 s in all
    // Told of every attempt and its reason, and of success; never given a password.
    std::function<void(const std::string&)> log;
};

struct ConnectionOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 50505;
    std::string user;       // DSAuthenticationUser
    std::string password;   // DSAuthenticationPassword
    std::string cipherKey;  // the transport's cipher key; never sent
    std::size_t maxFrameSize = 16 * 1024 * 1024;
    std::chrono::milliseconds connectTimeout{10000};  // connect, greeting and authentication
    std::chrono::milliseconds requestTimeout{0};      // 0: wait as long as the server works
    TlsOptions tls;
    ReconnectOptions reconnect;
};

class ClientConnection {
  public:
    ClientConnection();
    ~ClientConnection();  // closes
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // Connects and authenticates. Throws RemoteError when the server refuses (kind and message
    // as the server gave them), EOSError when the connection fails or times out, EProtocolError
    // when the server speaks something else, tls::ETlsError when TLS fails (its text says why:
    // unknown CA, wrong name, expired, version, client certificate). An open connection is
    // closed first.
    void open(const ConnectionOptions& options);
    // Says goodbye and closes, and forgets the session's sign-ins; nothing when closed.
    void close();
    // Open, or able to reconnect by itself at the next request.
    bool connected() const;

    // One request and its answer. A failed request throws RemoteError and the connection stays
    // open; a connection that fails throws EOSError or EProtocolError and is closed (and, with
    // options.reconnect, is opened again at the next request). EUnknownOutcome: see
    // ReconnectOptions.
    protocol::AnswerBody request(protocol::RequestBody body);

    // `method` as "TServerMethods1.<name>"; inputs by position; answers the string result.
    std::string callMethod(const std::string& method, std::vector<Value> inputs);
    // The inputs in order, then the result.
    std::vector<protocol::Param> methodParameters(const std::string& method);
    std::vector<std::string> listProviders();
    std::vector<protocol::Param> providerParameters(const std::string& provider);
    protocol::RowSet readProvider(protocol::ReadProvider request);
    // Reads `request` and then every further packet (resume true) to the end of the data,
    // handing each packet to `take` in order; with rowCount -1 that is one packet. The next
    // packet is asked for as soon as the current one has arrived, before it is decoded, so that
    // the server reads, encodes and compresses packet n + 1 while this side decodes packet n; it
    // is never asked for after the last packet. A failed packet throws RemoteError as
    // readProvider does. `take` must not use this connection (it is held meanwhile); if it
    // throws, the packet already asked for waits in the server, as after any packet.
    void readProviderPackets(protocol::ReadProvider request,
                             const std::function<void(protocol::RowSet&&)>& take);
    protocol::ExecuteResult executeProvider(protocol::ExecuteProvider request);
    protocol::ApplyResult applyUpdates(protocol::ApplyUpdates request);

    // The filters and limits the server announced; precondition: connected().
    const protocol::Greeting& greeting() const;

  private:
    struct Impl;
    static std::unique_ptr<Impl> connectTo(const ConnectionOptions& options);
    // A live session for the next request: reconnects when the last one has ended.
    void ensureLive(bool continuesRead, const std::string& provider, std::string cause);
    void reconnect(const std::string& cause);
    void log(const std::string& line) const;
    protocol::AnswerBody requestLocked(const protocol::RequestBody& body);

    mutable std::mutex mutex_;
    std::unique_ptr<Impl> impl_;
    bool open_ = false;  // opened and not closed by the caller
    ConnectionOptions options_;
    SessionMemory memory_;
};

}  // namespace kavix::client
