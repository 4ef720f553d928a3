#include "tls/tls_stream.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "tls/tls_failure.h"

namespace kavix::tls {
namespace {

SSL* handle(void* ssl) {
    return static_cast<SSL*>(ssl);
}

bool isAddress(const std::string& name) {
    unsigned char buf[16];
    return inet_pton(AF_INET, name.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

// A socket BIO that sends with MSG_NOSIGNAL: OpenSSL's own writes with write(), and a peer that
// has gone would raise SIGPIPE in a server that does not ignore it.
int socketWrite(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(static_cast<int>(BIO_get_fd(bio, nullptr)), data,
                             static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        BIO_set_retry_write(bio);
    }
    return static_cast<int>(n);
}

int socketRead(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    const ssize_t n =
        ::recv(static_cast<int>(BIO_get_fd(bio, nullptr)), data, static_cast<std::size_t>(size), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        BIO_set_retry_read(bio);
    }
    return static_cast<int>(n);
}

int socketPuts(BIO* bio, const char* text) {
    return socketWrite(bio, text, static_cast<int>(std::strlen(text)));
}

// Everything else (the descriptor, flushing) as OpenSSL's socket BIO does it.
const BIO_METHOD* socketMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(
            BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "kavix socket");
        const BIO_METHOD* base = BIO_s_socket();
        BIO_meth_set_write(m, socketWrite);
        BIO_meth_set_read(m, socketRead);
        BIO_meth_set_puts(m, socketPuts);
        BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
        BIO_meth_set_create(m, BIO_meth_get_create(base));
        BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
        return m;
    }();
    return method;
}

}  // namespace

Stream::Stream(std::shared_ptr<const Context> context, int fd, Role role,
               const std::string& serverName)
    : context_(std::move(context)), ssl_(nullptr), role_(role), serverName_(serverName) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_->native()));
    if (!ssl) throw ETlsError("Cannot start TLS: out of memory");
    ssl_ = ssl;
    // Writes may stop part-way and go on from a buffer that moved (our answers are written from
    // wherever they are at the time). A server's idle connections give their record buffers
    // back; a client has one connection and keeps them, saving two allocations per record.
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (role == Role::Server) SSL_set_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
    // A record's header and body in one recv, not two.
    SSL_set_read_ahead(ssl, 1);
    BIO* bio = BIO_new(socketMethod());
    if (!bio) {
        SSL_free(ssl);
        throw ETlsError("Cannot start TLS: out of memory");
    }
    BIO_set_fd(bio, fd, BIO_NOCLOSE);
    SSL_set_bio(ssl, bio, bio);
    if (role == Role::Server) {
        SSL_set_accept_state(ssl);
        return;
    }
    SSL_set_connect_state(ssl);
    if (!serverName.empty()) {
        // The certificate must name the host that was asked for: a DNS name, or an address.
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        if (isAddress(serverName)) {
            X509_VERIFY_PARAM_set1_ip_asc(param, serverName.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl, serverName.c_str());
            SSL_set1_host(ssl, serverName.c_str());
        }
    }
}

Stream::~Stream() {
    SSL_free(handle(ssl_));
}

IoResult Stream::outcome(int rc, const char* during) {
    IoResult r;
    if (rc > 0) return r;
    const int error = SSL_get_error(handle(ssl_), rc);
    switch (error) {
        case SSL_ERROR_WANT_READ:
            r.want = Want::Read;
            break;
        case SSL_ERROR_WANT_WRITE:
            r.want = Want::Write;
            break;
        case SSL_ERROR_ZERO_RETURN:
            r.ended = true;
            break;
        default:
            if (error == SSL_ERROR_SSL &&
                ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING &&
                SSL_is_init_finished(handle(ssl_))) {
                ERR_clear_error();
                r.ended = true;  // closed without close_notify: our framing says what was whole
                break;
            }
            r.failure = describeFailure(handle(ssl_), error, role_, serverName_, during, r.reason);
    }
    return r;
}

IoResult Stream::handshake() {
    ERR_clear_error();
    return outcome(SSL_do_handshake(handle(ssl_)), "TLS handshake");
}

IoResult Stream::read(void* data, std::size_t size) {
    ERR_clear_error();
    std::size_t n = 0;
    const int rc = SSL_read_ex(handle(ssl_), data, size, &n);
    IoResult r = outcome(rc, "TLS read");
    r.bytes = rc > 0 ? n : 0;
    return r;
}

IoResult Stream::write(const void* data, std::size_t size) {
    ERR_clear_error();
    std::size_t n = 0;
    const int rc = SSL_write_ex(handle(ssl_), data, size, &n);
    IoResult r = outcome(rc, "TLS write");
    r.bytes = rc > 0 ? n : 0;
    return r;
}

bool Stream::pending() const {
    return SSL_has_pending(handle(ssl_)) == 1;
}

void Stream::closeNotify() noexcept {
    if (SSL_is_init_finished(handle(ssl_))) SSL_shutdown(handle(ssl_));
    ERR_clear_error();
}

std::string Stream::version() const {
    return SSL_get_version(handle(ssl_));
}

}  // namespace kavix::tls
