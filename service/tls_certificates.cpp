/*
 * Builds the TLS context that new connections get and replaces it on request. The options are
 * copied from the settings once, so each reload reads the same file paths again and a changed path
 * has no effect. current() and reload() share one pointer under a mutex; a replaced context lives
 * on until its last holder lets go of it.
 */
#include "service/tls_certificates.h"

#include <cstdlib>
#include <filesystem>

namespace kavix::service {

tls::ServerOptions tlsServerOptions(const Settings& settings) {
    tls::ServerOptions o;
    o.certificateFile = settings.tlsCertificateFile;
    o.keyFile = settings.tlsKeyFile;
    o.minimumVersion = settings.tlsMinimumVersion;
    o.clientCaFile = settings.tlsClientCaFile;
    return o;
}

namespace {

// systemd copies a credential into $CREDENTIALS_DIRECTORY once, when the service starts.
bool fromCredential(const std::filesystem::path& keyFile) {
    const char* directory = std::getenv("CREDENTIALS_DIRECTORY");
    if (!directory || !*directory) return false;
    std::error_code ec;
    // With an error code this overload answers false instead of throwing, so a missing directory,
    // or a bare file name whose parent path is empty, counts as no credential.
    return std::filesystem::equivalent(keyFile.parent_path(), directory, ec);
}

}  // namespace

// options_ is declared first, so it is complete when the two members after it read it.
TlsCertificates::TlsCertificates(const Settings& settings)
    : options_(tlsServerOptions(settings)),
      current_(tls::Context::server(options_)),
      keyFromCredential_(fromCredential(options_.keyFile)) {}

std::shared_ptr<const tls::Context> TlsCertificates::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

bool TlsCertificates::reload(std::string& outcome) {
    const std::string credential =
        keyFromCredential_ ? "; the key is the systemd credential TlsKey, which systemd copies "
                             "once at start: restart to load renewed credentials"
                           : "";
    try {
        // Built before the lock is taken, so reading the files never holds up current().
        auto next = tls::Context::server(options_);
        // Every client would refuse it: the pair in use serves them better until it is fixed.
        if (!next->unusable().empty()) {
            // Thrown into the catch below, so that this refusal and a failed load share one
            // message and leave current_ untouched.
            throw tls::ETlsError("TLS certificate file " + options_.certificateFile.string() +
                                 " cannot be used: " + next->unusable());
        }
        // Written before the move below, which leaves `next` null.
        outcome = "TLS: new connections get the " + next->description() + " (from " +
                  options_.certificateFile.string() + ")" + credential;
        std::lock_guard lock(mutex_);
        current_ = std::move(next);
        return true;
    } catch (const std::exception& e) {
        outcome = std::string(
                      "TLS: the certificate and key were not reloaded, the ones in use "
                      "stay: ") +
                  e.what() + credential;
        return false;
    }
}

}  // namespace kavix::service
