/*
 * Turns a parsed request head into a Response, and a Response into the bytes to send. route()
 * first settles whether the peer is let in, answers the two health paths for everybody, and puts
 * the 401 in front of all that follows. badRequest() builds the answers that do not come from a
 * path, and responseText() serialises both kinds. No state is kept between calls: each answer is
 * built from the sources handed in.
 */
#include "status/status_routes.h"

#include "service/constant_time.h"
#include "status/metrics_text.h"
#include "status/status_page.h"

namespace kavix::status {
namespace {

// The page's script is served from a path, so that its policy can forbid inline scripts: then
// escaping is not the only guard against a script that a client's text smuggled in.
constexpr const char* kPageScript =
    "if(!/[?&]refresh=0/.test(location.search))"
    "setTimeout(function(){location.reload();},10000);\n";

// `default-src 'none'` refuses each kind of load that has no directive of its own, so a new kind
// of asset on the page needs one here. base-uri, form-action and frame-ancestors do not fall back
// to default-src and have to be spelt out.
constexpr const char* kPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'self'; img-src data:; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const char* reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        // A status without a case still gives a well-formed status line; badRequest() also sends
        // this phrase as its body.
        default:
            return "Error";
    }
}

Response text(int status, std::string body) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

}  // namespace

bool bearerTokenAccepted(const std::string& authorization, const std::string& token) {
    constexpr std::string_view kScheme = "bearer";
    // An empty token means that none is set, and must not match an empty credential. The size
    // check asks for at least 8 characters ("bearer", a space and one more), which keeps the
    // indexing below in range.
    if (token.empty() || authorization.size() <= kScheme.size() + 1) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char c = authorization[i];
        if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != kScheme[i]) return false;
    }
    // With "Bearer  abc", start goes from 6 past both spaces to 8, and "abc" is compared;
    // "Bearerabc" fails for want of a space. Spaces after the token are kept and count as part of
    // it.
    std::size_t start = kScheme.size();
    if (authorization[start] != ' ') return false;
    while (start < authorization.size() && authorization[start] == ' ') ++start;
    return service::constantTimeEquals(authorization.substr(start), token);
}

Response route(const RequestHead& request, bool loopback, const RouteContext& context) {
    const StatusSources& sources = context.sources;
    const std::string path = request.path();
    const std::string& token = sources.settings.statusToken;
    const bool trusted = loopback || bearerTokenAccepted(request.authorization, token);
    if (path == "/healthz") {
        const bool ok = loopAnswers(sources);
        // The status code is the same for every peer, so a balancer can act on it; only the
        // explanation is held back.
        if (!trusted) return text(ok ? 200 : 503, ok ? "ok\n" : "unhealthy\n");
        return text(ok ? 200 : 503,
                    ok ? "ok\n" : "the client listener's event loop does not answer\n");
    }
    if (path == "/readyz") {
        const Readiness r = readiness(sources);
        if (!trusted) return text(r.ready ? 200 : 503, r.ready ? "ready\n" : "unready\n");
        return text(r.ready ? 200 : 503, r.ready ? "ready\n" : "not ready:\n" + r.reasons);
    }
    // The order matters: a path handled below this point needs loopback or the token, one handled
    // above is open to all. Unknown paths are refused here too, so a stranger gets 401 and not a
    // 404 that tells which paths exist.
    if (!trusted) {
        Response r = text(401, token.empty() ? "StatusToken is not set: only loopback is served\n"
                                             : "A valid bearer token is needed\n");
        r.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"kavix status\"");
        return r;
    }
    if (path == "/metrics") {
        Response r = text(200, metricsText(sources));
        r.contentType = kMetricsContentType;
        return r;
    }
    if (path == "/sessions.json") {
        Response r = text(200, sessionsJson(sources));
        r.contentType = "application/json";
        return r;
    }
    if (path == "/status.js") {
        Response r = text(200, kPageScript);
        r.contentType = "text/javascript; charset=utf-8";
        return r;
    }
    if (path == "/") {
        Response r = text(200, statusPage(sources, context.history, context.statusAddress));
        r.contentType = "text/html; charset=utf-8";
        r.headers.emplace_back("Content-Security-Policy", kPagePolicy);
        return r;
    }
    return text(404, "Not Found\n");
}

Response badRequest(int status) {
    Response r = text(status, std::string(reasonPhrase(status)) + "\n");
    // HTTP requires a 405 to name the methods that are allowed.
    if (status == 405) r.headers.emplace_back("Allow", "GET, HEAD");
    return r;
}

std::string responseText(const Response& response, bool headOnly, bool keepAlive) {
    // Content-Length counts the body even when `headOnly` leaves it out, so HEAD announces the
    // size that GET would send.
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                      reasonPhrase(response.status) + "\r\nContent-Type: " + response.contentType +
                      "\r\nContent-Length: " + std::to_string(response.body.size()) +
                      "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    // Names and values go out as they stand, so they must not contain a line break.
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!headOnly) out += response.body;
    return out;
}

}  // namespace kavix::status
