#pragma once
// The TLS listener's certificate and key: loaded at start, loaded again on request (SIGHUP)
// for the connections that come after; a pair that cannot be used is refused and the one in
// use stays, as does one that every client would refuse (expired, a CA's): at start such a pair
// is only warned of (see Context::unusable). Connections already open keep the context they
// started with. Thread-safe.
#include <memory>
#include <mutex>
#include <string>

#include "common/settings.h"
#include "tls/tls_context.h"

namespace kavix::service {

class TlsCertificates {
  public:
    // Throws tls::ETlsError when the files in `settings` cannot be used.
    explicit TlsCertificates(const Settings& settings);

    std::shared_ptr<const tls::Context> current() const;
    // What happened, for the log; true when the new pair is in use.
    bool reload(std::string& outcome);

  private:
    tls::ServerOptions options_;
    mutable std::mutex mutex_;
    std::shared_ptr<const tls::Context> current_;
    bool keyFromCredential_;  // a reload cannot see a renewed key
};

tls::ServerOptions tlsServerOptions(const Settings& settings);

}  // namespace kavix::service
