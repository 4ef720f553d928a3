#pragma once
// What each path of the status listener answers, and to whom: loopback and holders of the
// bearer token get every path; any other peer gets only /healthz and /readyz, as a status code
// and one word (a balancer on its own host needs no secret, and learns nothing else).
#include <string>
#include <utility>
#include <vector>

#include "status/history.h"
#include "status/http_head.h"
#include "status/status_sources.h"

namespace kavix::status {

struct Response {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct RouteContext {
    const StatusSources& sources;
    const History& history;
    std::string statusAddress;  // "http://127.0.0.1:9187/"
};

// `loopback`: the peer's address is a loopback one.
Response route(const RequestHead& request, bool loopback, const RouteContext& context);

// The answer to a head that could not be read (400, 405, 413, 414, 431, 505), or 500.
Response badRequest(int status);

// The bytes sent: status line, headers (with Content-Length, Connection and the headers every
// answer carries), then the body unless `headOnly`.
std::string responseText(const Response& response, bool headOnly, bool keepAlive);

// "Bearer TOKEN", the scheme in any case, against `token` (never empty) in constant time.
bool bearerTokenAccepted(const std::string& authorization, const std::string& token);

}  // namespace kavix::status
