// The status listener's parts that need no server: who counts as loopback, the latency
// histogram's text, and escaping on the page.
#include <gtest/gtest.h>

#include <regex>

#include "service/loop_heartbeat.h"
#include "service/status_board.h"
#include "status/metrics_text.h"
#include "status/page_text.h"
#include "status/status_page.h"
#include "status/status_routes.h"
#include "status/status_server.h"

namespace kavix::status {
namespace {

// Each test that renders status text passes its own settings and board, so what one test records
// cannot show up in another's output.
StatusSources sourcesOf(const Settings& settings, const service::StatusBoard& board) {
    return {settings, board, nullptr, nullptr, "kavixd", "1.0", {}};
}

TEST(StatusUnits, OnlyLoopbackAddressesAreLoopback) {
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},        {"127.8.9.10", true}, {"::1", true},
        {"::ffff:127.0.0.1", true}, {"10.0.0.1", false},  {"::ffff:10.0.0.1", false},
        {"0.0.0.0", false},         {"fe80::1", false},   {"", false},
        {"localhost", false},       {"128.0.0.1", false},
    };
    for (const auto& [address, loopback] : cases) {
        EXPECT_EQ(isLoopbackAddress(address), loopback) << address;
    }
}

TEST(StatusUnits, TheHistogramIsCumulativeAndItsCountIsItsInfBucket) {
    Settings settings;
    service::StatusBoard board;
    using std::chrono::microseconds;
    // In seconds these are 0.0001, 0.0007, 0.003 and 20. The first three each raise a different
    // bucket checked below, and the last lies beyond the 10 s bucket.
    for (auto t :
         {microseconds(100), microseconds(700), microseconds(3000), microseconds(20'000'000)}) {
        board.metrics.countRequest(service::RequestKind::ProviderRead, true, t);
    }
    const std::string text = metricsText(sourcesOf(settings, board));
    const auto value = [&](const std::string& series) {
        std::smatch m;
        // Braces, plus and dot mean something in a regex, so each gets a backslash: 0.0005 becomes
        // 0\.0005. The newlines on both sides make the series fill its whole line, so a longer
        // name that ends the same way cannot match.
        const std::regex line("\\n" + std::regex_replace(series, std::regex("[{}+.]"), "\\$&") +
                              " ([0-9.e+]+)\\n");
        // An absent series gives "missing", which makes the comparison fail with a readable value.
        return std::regex_search(text, m, line) ? m[1].str() : std::string("missing");
    };
    EXPECT_EQ(value("kavix_request_duration_seconds_bucket{kind=\"provider_read\",le=\"0.0005\"}"),
              "1");
    // Buckets are cumulative: this one counts the 700 µs request and also the 100 µs one from the
    // bucket before.
    EXPECT_EQ(value("kavix_request_duration_seconds_bucket{kind=\"provider_read\",le=\"0.001\"}"),
              "2");
    EXPECT_EQ(value("kavix_request_duration_seconds_bucket{kind=\"provider_read\",le=\"0.005\"}"),
              "3");
    // Still 3, because no recorded time lies between 5 ms and 10 s; the 20 s request is first seen
    // in the +Inf bucket.
    EXPECT_EQ(value("kavix_request_duration_seconds_bucket{kind=\"provider_read\",le=\"10\"}"),
              "3");
    EXPECT_EQ(value("kavix_request_duration_seconds_bucket{kind=\"provider_read\",le=\"+Inf\"}"),
              "4");
    EXPECT_EQ(value("kavix_request_duration_seconds_count{kind=\"provider_read\"}"), "4");
    EXPECT_EQ(value("kavix_requests_total{kind=\"provider_read\",outcome=\"ok\"}"), "4");
    // 0.0001 + 0.0007 + 0.003 + 20 = 20.0038: times are recorded in microseconds and reported in
    // seconds.
    EXPECT_EQ(value("kavix_request_duration_seconds_sum{kind=\"provider_read\"}"), "20.0038");
}

TEST(StatusUnits, WhatClientsChoseIsEscapedOnThePage) {
    Settings settings;
    service::StatusBoard board;
    const auto id = board.open("127.0.0.1", 40000);
    // Three texts reach the page by different ways: the name from the sign-in, the method of the
    // running request, and the message of a logged error. The method's text starts with a quote
    // and a bracket, which unescaped would close an attribute and its tag.
    board.signedIn(id, "<script>alert(1)</script>");
    board.requestStarted(id, {service::RequestKind::MethodCall, "x\"><img src=y>"});
    board.error({std::chrono::system_clock::now(), "Exception", "<b>bold</b>\r\nline", "known"});
    History history;
    const std::string page = statusPage(sourcesOf(settings, board), history, "http://127.0.0.1:1/");
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_EQ(page.find("<img src=y>"), std::string::npos);
    EXPECT_EQ(page.find("<b>bold"), std::string::npos);
    // The absence checks above would also pass on a page that dropped these texts, so the escaped
    // forms must be there too.
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    // The carriage return and line feed appear as the visible characters \r\n, which keeps the
    // message on one line.
    EXPECT_NE(page.find("&lt;b&gt;bold&lt;/b&gt;\\r\\nline"), std::string::npos);
    const std::string json = sessionsJson(sourcesOf(settings, board));
    // JSON strings need no escape for angle brackets, so the name stands here unchanged; HTML
    // escaping belongs to the page alone.
    EXPECT_NE(json.find("\"transportUser\":\"<script>alert(1)</script>\""), std::string::npos)
        << json;
}

// A 1 MB name is shown cut short, and the page has no inline script to smuggle one beside.
TEST(StatusUnits, ThePageCutsLongNamesAndRunsNoInlineScript) {
    Settings settings;
    service::StatusBoard board;
    const std::uint64_t id = board.open("127.0.0.1", 40000);
    board.signedIn(id, "TRANSPORT");
    service::ModuleReport report;
    // Each name is 1,048,576 bytes of one letter. The letters differ, so a correctly cut database
    // name cannot satisfy the check on the user name.
    report.signIn.session_database = std::string(1 << 20, 'N');
    report.signIn.session_username = std::string(1 << 20, 'U');
    service::SessionRowHandle(board, id).attach(report);
    StatusSources sources = sourcesOf(settings, board);
    History history;
    const RouteContext context{sources, history, "http://127.0.0.1:1/"};
    RequestHead head;
    head.method = "GET";
    head.target = "/";
    // The second argument marks the peer as loopback, so the request needs no token.
    const Response page = route(head, true, context);
    // Even one place that printed a name whole would add 1 MB and break this bound of 102,400
    // bytes.
    EXPECT_LT(page.body.size(), 100u * 1024);
    // The brackets pin the element's whole text: exactly kShownNameBytes letters and then the
    // ellipsis. One letter more or fewer would not match.
    EXPECT_NE(page.body.find(">" + std::string(kShownNameBytes, 'N') + "\u2026<"),
              std::string::npos);
    EXPECT_NE(page.body.find(">" + std::string(kShownNameBytes, 'U') + "\u2026<"),
              std::string::npos);
    EXPECT_EQ(page.body.find("<script>"), std::string::npos);
    EXPECT_NE(page.body.find("<script src=\"/status.js\"></script>"), std::string::npos);
    // Without the header the policy stays empty, and the first check below fails.
    std::string policy;
    for (const auto& [name, value] : page.headers) {
        if (name == "Content-Security-Policy") policy = value;
    }
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("script-src 'unsafe-inline'"), std::string::npos) << policy;
    // The page refers to this script by address, so the same router has to serve it.
    head.target = "/status.js";
    EXPECT_NE(route(head, true, context).body.find("location.reload()"), std::string::npos);
}

// Who gets what: loopback and token holders everything; any other peer /healthz and /readyz as
// a code and a word.
TEST(StatusUnits, ABalancerWithoutTheTokenGetsOnlyACodeAndAWord) {
    Settings settings;
    settings.statusToken = "Status-Secret-Token-4242";
    service::StatusBoard board;  // not listening: not ready, with a reason
    History history;
    const RouteContext context{sourcesOf(settings, board), history, "http://127.0.0.1:1/"};
    const auto answer = [&](const std::string& path, const std::string& authorization,
                            bool loopback) {
        RequestHead head;
        head.method = "GET";
        head.target = path;
        head.authorization = authorization;
        return route(head, loopback, context);
    };
    struct Case {
        std::string path, authorization;
        bool loopback;
        int status;
        std::string body;  // "" : any
    };
    // On /healthz and /readyz a missing or wrong token is no error: the peer gets the same 503 in
    // its short form, and only loopback or the right token brings the reasons. Elsewhere it is a
    // 401. The scheme's case does not matter and two spaces are accepted, but a space is required
    // and the token must match in full, so one extra digit fails. An unknown path gives 401
    // without a token and 404 to loopback, so an outsider does not learn which paths exist.
    const Case cases[] = {
        {"/readyz", "", false, 503, "unready\n"},
        {"/healthz", "", false, 503, "unhealthy\n"},
        {"/readyz", "Bearer wrong-token-0123456789", false, 503, "unready\n"},
        {"/readyz", "", true, 503, "not ready:\nthe client listener does not accept connections\n"},
        {"/readyz", "bearer Status-Secret-Token-4242", false, 503,
         "not ready:\nthe client listener does not accept connections\n"},
        {"/metrics", "", false, 401, "A valid bearer token is needed\n"},
        {"/metrics", "Basic Status-Secret-Token-4242", false, 401, ""},
        {"/metrics", "Bearer Status-Secret-Token-42421", false, 401, ""},
        {"/metrics", "BearerStatus-Secret-Token-4242", false, 401, ""},
        {"/metrics", "BEARER  Status-Secret-Token-4242", false, 200, ""},
        {"/metrics", "Bearer Status-Secret-Token-4242", false, 200, ""},
        {"/", "bEaReR Status-Secret-Token-4242", false, 200, ""},
        {"/nothing", "", false, 401, ""},
        {"/nothing", "", true, 404, ""},
    };
    for (const Case& c : cases) {
        const Response r = answer(c.path, c.authorization, c.loopback);
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.authorization;
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body) << c.path << " " << c.authorization;
        }
    }
}

// Ready means a new client would be served.
TEST(StatusUnits, NotReadyAtTheConnectionLimitOrWhenSignInsCannotBeLogged) {
    Settings settings;
    service::StatusBoard board;
    // The board starts out ready, so each later check changes one condition and can tell which one
    // caused the answer.
    board.metrics.listening = true;
    board.metrics.loopHeartbeat = service::steadyNanos();
    board.metrics.connectionsLimit = 2;
    board.metrics.connectionsOpen = 1;
    EXPECT_TRUE(readiness(sourcesOf(settings, board)).ready);
    // Reaching the limit is enough: with 2 of 2 connections open, the next client would find no
    // place.
    board.metrics.connectionsOpen = 2;
    EXPECT_EQ(readiness(sourcesOf(settings, board)).reasons,
              "the client listener serves its maximum of 2 connections\n");
    // Back below the limit, so that the exact comparison sees the log's reason alone.
    board.metrics.connectionsOpen = 1;
    board.metrics.authenticationLogFailing = true;
    EXPECT_EQ(readiness(sourcesOf(settings, board)).reasons,
              "the authentication log cannot be written, so every sign-in fails\n");
}

}  // namespace
}  // namespace kavix::status
