#pragma once
// TLS over a connected socket that the caller owns and waits on. Every call is non-blocking
// on a non-blocking socket: it does what it can and says what it waits for, so that the
// caller's event loop (asio on the server, poll on the client) decides how to wait. One thread
// at a time; the socket must outlive the stream.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "tls/tls_context.h"

namespace kavix::tls {

enum class Role { Server, Client };
enum class Want { Nothing, Read, Write };

// Why a handshake failed, in a few fixed classes (a metrics label); the text says more.
enum class FailureReason : std::size_t {
    NotTls,              // the peer does not speak TLS
    Version,             // no TLS version in common
    ClientCertificate,   // the client presented none, or one the server's CA did not sign
    CertificateRefused,  // the peer refused our certificate
    ServerCertificate,   // (client) the server's certificate did not pass the check
    Closed,              // the peer closed or reset the connection
    Timeout,             // (server) not finished within TlsHandshakeTimeoutMs
    Other
};
inline constexpr std::size_t kFailureReasons = 8;
// "not_tls", "version", ...: stable words for a label.
std::string_view failureReasonName(FailureReason reason);

struct IoResult {
    std::size_t bytes = 0;
    Want want = Want::Nothing;  // nothing done: wait for this, then call again with the same data
    bool ended = false;         // the peer closed the connection
    std::string failure;        // set: the connection is unusable; why, in plain words
    FailureReason reason = FailureReason::Other;  // with a failure: its class
};

class Stream {
  public:
    // `serverName` (client only): the host name or address the certificate must be for.
    Stream(std::shared_ptr<const Context> context, int fd, Role role,
           const std::string& serverName = {});
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Until it returns Nothing with no failure; a failure says why the handshake failed.
    IoResult handshake();
    IoResult read(void* data, std::size_t size);
    // After a Want, call again with the same bytes (the buffer may move).
    IoResult write(const void* data, std::size_t size);
    // Bytes wait inside the stream (read ahead from the socket, decrypted or not): the socket
    // may not become readable for them. After a read that wanted more, they are only part of
    // a record.
    bool pending() const;
    // Sends close_notify if the socket takes it at once; never waits.
    void closeNotify() noexcept;
    // "TLSv1.3" once the handshake is done.
    std::string version() const;

  private:
    IoResult outcome(int rc, const char* during);
    std::shared_ptr<const Context> context_;
    void* ssl_;
    Role role_;
    std::string serverName_;
};

}  // namespace kavix::tls
