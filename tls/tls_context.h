#pragma once
// A TLS configuration (certificate, key, trusted CAs, lowest version) made once and then shared,
// read-only, by every stream made from it; a stream keeps its context alive. Thread-safe.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/errors.h"

namespace kavix::tls {

// A TLS failure, its text saying why in words an operator can act on.
KAVIX_ERROR_KIND(ETlsError, Exception);

// "1.2" or "1.3"; anything else: nullopt-like empty result is refused by the makers below.
bool validMinimumVersion(const std::string& version);

struct ServerOptions {
    std::filesystem::path certificateFile;  // PEM: the server's certificate, then its chain
    std::filesystem::path keyFile;          // PEM: its private key
    std::string minimumVersion = "1.3";
    std::filesystem::path clientCaFile;  // set: clients must present a certificate it signed
};

struct ClientOptions {
    std::filesystem::path caFile;           // empty: the system's trusted CAs
    std::filesystem::path certificateFile;  // with keyFile: presented when the server asks
    std::filesystem::path keyFile;
    std::string minimumVersion = "1.2";
};

class Context {
  public:
    // Both throw ETlsError naming the file that could not be used and why.
    static std::shared_ptr<const Context> server(const ServerOptions& options);
    static std::shared_ptr<const Context> client(const ClientOptions& options);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The certificate's subject and expiry in one line, for the log.
    const std::string& description() const { return description_; }
    // The certificate's end of validity, in seconds since the epoch (0 without one).
    std::int64_t notAfter() const { return notAfter_; }
    // Why clients would refuse this server certificate as it stands now (expired, not valid yet,
    // a CA's certificate, not made for a TLS server); empty when nothing is against it.
    const std::string& unusable() const { return unusable_; }
    // The SSL_CTX, for Stream only.
    void* native() const;

  private:
    struct Impl;
    explicit Context(std::unique_ptr<Impl> impl, std::string description);
    std::unique_ptr<Impl> impl_;
    std::string description_;
    std::int64_t notAfter_ = 0;
    std::string unusable_;
};

}  // namespace kavix::tls
