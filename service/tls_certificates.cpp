#include "service/tls_certificates.h"

namespace kavix::service {

tls::ServerOptions tlsServerOptions(const Settings& settings) {
    tls::ServerOptions o;
    o.certificateFile = settings.tlsCertificateFile;
    o.keyFile = settings.tlsKeyFile;
    o.minimumVersion = settings.tlsMinimumVersion;
    o.clientCaFile = settings.tlsClientCaFile;
    return o;
}

TlsCertificates::TlsCertificates(const Settings& settings)
    : options_(tlsServerOptions(settings)), current_(tls::Context::server(options_)) {}

std::shared_ptr<const tls::Context> TlsCertificates::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

bool TlsCertificates::reload(std::string& outcome) {
    try {
        auto next = tls::Context::server(options_);
        outcome = "TLS: new connections get the " + next->description() + " (from " +
                  options_.certificateFile.string() + ")";
        std::lock_guard lock(mutex_);
        current_ = std::move(next);
        return true;
    } catch (const std::exception& e) {
        outcome = std::string(
                      "TLS: the certificate and key were not reloaded, the ones in use "
                      "stay: ") +
                  e.what();
        return false;
    }
}

}  // namespace kavix::service
