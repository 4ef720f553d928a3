#pragma once
// A server container on an ephemeral loopback port with a fixed clock, a private log folder and
// the test session module; plus helpers for tests that talk to it.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/client_connection.h"
#include "common/clock.h"
#include "common/settings.h"
#include "service/open_file_limit.h"
#include "service/server_container.h"
#include "test_session_module.h"

namespace kavix::testing {

inline constexpr const char* kUser = "AbcdefghijKLMNOPqrst";
inline constexpr const char* kPassword = "AbcdefghijKLMNOPqrstuvwx";
inline constexpr const char* kCipherKey = "Key0123456789abc";

inline std::filesystem::path freshFolder(const std::string& tag) {
    static int counter = 0;
    auto path =
        std::filesystem::temp_directory_path() /
        ("kavix-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

inline Settings testSettings(const std::filesystem::path& logFolder) {
    Settings s;
    s.transportUser = kUser;
    s.transportPassword = kPassword;
    s.transportCipherKey = kCipherKey;
    s.port = 0;
    s.listenAddress = "127.0.0.1";
    s.authenticationLogFolder = logFolder;
    // Every test client comes from the loopback address, many at once: only the tests of the
    // per-address cap hold it low.
    s.maxUnauthenticatedPerAddress = 100000;
    return s;
}

class TestServer {
  public:
    // `adjust` may change the settings before the container is built.
    explicit TestServer(bool withModule = true, const std::function<void(Settings&)>& adjust = {})
        : folder_(freshFolder("server")), settings_(testSettings(folder_)) {
        service::raiseOpenFileLimit();  // as kavixd does: room for the busiest tests
        if (adjust) adjust(settings_);
        container_ = std::make_unique<service::TServerContainer1>(
            settings_, clock_,
            [this](const std::string& line) {
                {
                    std::lock_guard lock(logMutex_);
                    log_.push_back(line);
                }
                if (failingLog) throw std::runtime_error("the log's disk is full");
            },
            withModule ? testModuleFactory(counters) : service::SessionModuleFactory{});
        // Tests fail on purpose, all from the loopback address: only the throttle's own tests
        // let failures cost time (they set their options before start()).
        container_->DSTCPServerTransport1().SignInThrottle.freeFailures = 1 << 20;
    }
    ~TestServer() {
        container_.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    void start(std::uint16_t port = 0) {
        container_->DSTCPServerTransport1().SetPort(port);
        container_->DSServer1().Start();
    }
    std::uint16_t port() const { return container_->DSTCPServerTransport1().boundPort(); }
    service::TServerContainer1& container() { return *container_; }
    const Settings& settings() const { return settings_; }
    const std::filesystem::path& folder() const { return folder_; }

    client::ConnectionOptions options(std::string user = kUser,
                                      std::string password = kPassword) const {
        client::ConnectionOptions o;
        o.host = "127.0.0.1";
        o.port = port();
        o.user = std::move(user);
        o.password = std::move(password);
        o.cipherKey = kCipherKey;
        // Generous: a loaded machine running many attempts at once is slow, not broken.
        o.connectTimeout = std::chrono::seconds(60);
        return o;
    }

    std::string authenticationLog() const {
        std::ifstream in(folder_ / "KavixServer.log", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::vector<std::string> logLines() {
        std::lock_guard lock(logMutex_);
        return log_;
    }
    // Waits (with a generous bound, not a speed check) for a log line containing `text`.
    bool waitForLog(const std::string& text) {
        return waitFor([&] {
            for (const auto& line : logLines()) {
                if (line.find(text) != std::string::npos) return true;
            }
            return false;
        });
    }
    bool waitForConnections(std::size_t count) {
        return waitFor(
            [&] { return container_->DSTCPServerTransport1().connectionCount() == count; });
    }

    ModuleCounters counters;
    std::atomic<bool> failingLog{false};  // the log sink throws after recording each line

  private:
    template <class Pred>
    static bool waitFor(Pred done) {
        for (int i = 0; i < 2000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    std::filesystem::path folder_;
    Settings settings_;
    FixedClock clock_{Timestamp{Date{2019, 7, 22}, Time{14, 5, 9}, 0}};
    std::mutex logMutex_;
    std::vector<std::string> log_;
    std::unique_ptr<service::TServerContainer1> container_;
};

}  // namespace kavix::testing
