// The status listener's parts that need no server: who counts as loopback, the latency
// histogram's text, and escaping on the page.
#include <gtest/gtest.h>

#include <regex>

#include "service/status_board.h"
#include "status/metrics_text.h"
#include "status/status_page.h"
#include "status/status_server.h"

namespace kavix::status {
namespace {

StatusSources sourcesOf(const Settings& settings, const service::StatusBoard& board) {
    return {settings, board, nullptr, nullptr, nullptr, "kavixd", "1.0", {}};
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
    for (auto t :
         {microseconds(100), microseconds(700), microseconds(3000), microseconds(20'000'000)}) {
        board.metrics.countRequest(service::RequestKind::ProviderRead, true, t);
    }
    const std::string text = metricsText(sourcesOf(settings, board));
    const auto value = [&](const std::string& series) {
        std::smatch m;
        const std::regex line("\\n" + std::regex_replace(series, std::regex("[{}+.]"), "\\$&") +
                              " ([0-9.e+]+)\\n");
        return std::regex_search(text, m, line) ? m[1].str() : std::string("missing");
    };
    EXPECT_EQ(value("kavix_request_duration_seconds_bucket{kind=\"provider_read\",le=\"0.0005\"}"),
              "1");
    EXPECT_EQ(value("kavix_request_duration_seconds_bucket{kind=\"provider_read\",le=\"0.001\"}"),
              "2");
    EXPECT_EQ(value("kavix_request_duration_seconds_bucket{kind=\"provider_read\",le=\"0.005\"}"),
              "3");
    EXPECT_EQ(value("kavix_request_duration_seconds_bucket{kind=\"provider_read\",le=\"10\"}"),
              "3");
    EXPECT_EQ(value("kavix_request_duration_seconds_bucket{kind=\"provider_read\",le=\"+Inf\"}"),
              "4");
    EXPECT_EQ(value("kavix_request_duration_seconds_count{kind=\"provider_read\"}"), "4");
    EXPECT_EQ(value("kavix_requests_total{kind=\"provider_read\",outcome=\"ok\"}"), "4");
    EXPECT_EQ(value("kavix_request_duration_seconds_sum{kind=\"provider_read\"}"), "20.0038");
}

TEST(StatusUnits, WhatClientsChoseIsEscapedOnThePage) {
    Settings settings;
    service::StatusBoard board;
    const auto id = board.open("127.0.0.1", 40000);
    board.signedIn(id, "<script>alert(1)</script>");
    board.requestStarted(id, {service::RequestKind::MethodCall, "x\"><img src=y>"});
    board.error({std::chrono::system_clock::now(), "Exception", "<b>bold</b>\r\nline", "known"});
    History history;
    const std::string page = statusPage(sourcesOf(settings, board), history, "http://127.0.0.1:1/");
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_EQ(page.find("<img src=y>"), std::string::npos);
    EXPECT_EQ(page.find("<b>bold"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("&lt;b&gt;bold&lt;/b&gt;\\r\\nline"), std::string::npos);
    const std::string json = sessionsJson(sourcesOf(settings, board));
    EXPECT_NE(json.find("\"transportUser\":\"<script>alert(1)</script>\""), std::string::npos)
        << json;
}

}  // namespace
}  // namespace kavix::status
