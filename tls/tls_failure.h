#pragma once
// Why a TLS connection failed, in words: the certificate check's verdict first (unknown CA,
// wrong name, expired), then the alert or error that OpenSSL recorded. Internal to tls/.
#include <openssl/ssl.h>

#include <string>

#include "tls/tls_stream.h"

namespace kavix::tls {

// After a call on `ssl` failed with `sslError` (SSL_get_error); clears OpenSSL's error queue.
// `reason` gets the failure's class.
std::string describeFailure(SSL* ssl, int sslError, Role role, const std::string& serverName,
                            const char* during, FailureReason& reason);

}  // namespace kavix::tls
