// A peer other than loopback: a network namespace joined to this one by a veth pair gives a
// real one on this machine, with no traffic anywhere else. Needs root (as CI runs).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include "tests/status/status_support.h"

namespace kavix {
namespace {

namespace fs = std::filesystem;
using namespace kavix::test;

class StatusFromAnotherHost : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("kavix-status-net-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "data");
        ASSERT_TRUE(peer_.error().empty()) << peer_.error();
    }
    void TearDown() override { fs::remove_all(folder_); }

    RunningServer start(const std::string& tokenLines) {
        const fs::path settings =
            writeSettings(folder_, "StatusListen = \"" + peer_.local() + ":0\"\n" + tokenLines,
                          "DataDirectory = \"data\"\nOdbcConnectionTemplate = \"DSN={database}\"\n",
                          "DEMO", "demosvc");
        return startKavixd(settings);
    }

    PeerNamespace peer_;
    fs::path folder_;
};

constexpr const char* kPaths[] = {"/", "/metrics", "/healthz", "/readyz", "/sessions.json"};

// A balancer on its own host needs no secret: /healthz and /readyz give it their code and one
// word; every other path, and any detail, is refused.
TEST_F(StatusFromAnotherHost, WithoutATokenSetOnlyHealthAndReadinessAnswerAndOnlyInAWord) {
    RunningServer server = start("");
    ASSERT_NE(server.statusPort, 0) << server.process->output();
    EXPECT_NE(server.process->waitForLine(std::regex("StatusToken is not set")), "");
    const std::string base = "http://" + peer_.local() + ":" + std::to_string(server.statusPort);
    for (const char* path : kPaths) {
        for (const char* token : {"", "Anything-At-All-0123456"}) {
            const auto [code, body] = peer_.get(base + path, token);
            if (std::string(path) == "/healthz") {
                EXPECT_EQ(code, 200) << body;
                EXPECT_EQ(body, "ok\n");
            } else if (std::string(path) == "/readyz") {
                EXPECT_EQ(code, 200) << body;  // no ReadyDatabases here
                EXPECT_EQ(body, "ready\n");
            } else {
                EXPECT_EQ(code, 401) << path << " " << body;
                EXPECT_EQ(body, "StatusToken is not set: only loopback is served\n") << path;
            }
        }
    }
    EXPECT_EQ(server.process->stop(SIGTERM), 0);
}

TEST_F(StatusFromAnotherHost, OnlyTheRightBearerTokenIsServed) {
    // The token from a file, as secrets are kept.
    {
        std::ofstream(folder_ / "status.token") << kStatusToken << "\n";
        fs::permissions(folder_ / "status.token", fs::perms::owner_read | fs::perms::owner_write);
    }
    RunningServer server = start("StatusTokenFile = \"status.token\"\n");
    ASSERT_NE(server.statusPort, 0) << server.process->output();
    const std::string base = "http://" + peer_.local() + ":" + std::to_string(server.statusPort);
    struct Case {
        std::string token;
        int code;
    };
    const Case cases[] = {
        {"", 401},
        {"Status-Secret-Token-4241", 401},
        {std::string(kStatusToken) + "x", 401},
        {std::string(kStatusToken).substr(1), 401},
        {kStatusToken, 200},
    };
    std::string served;
    for (const char* path : kPaths) {
        for (const Case& c : cases) {
            const auto [code, body] = peer_.get(base + path, c.token);
            const std::string p = path;
            if (p == "/healthz" || p == "/readyz") {
                // Served to anyone (their details to loopback and the token's holder: see
                // StatusUnits.ABalancerWithoutTheTokenGetsOnlyACodeAndAWord).
                EXPECT_EQ(code, 200) << c.token << ": " << body;
                EXPECT_EQ(body, p == "/healthz" ? "ok\n" : "ready\n");
            } else {
                EXPECT_EQ(code, c.code) << path << " with \"" << c.token << "\": " << body;
            }
            served += body;
        }
    }
    EXPECT_EQ(served.find(kStatusToken), std::string::npos);
    EXPECT_EQ(server.process->stop(SIGTERM), 0);
    EXPECT_EQ(server.process->output().find(kStatusToken), std::string::npos);
}

}  // namespace
}  // namespace kavix
