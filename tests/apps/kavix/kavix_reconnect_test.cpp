// kavix in script mode while the kavixd it talks to is killed and started again on the same
// port between two lines: the session goes on by itself, or with --no-reconnect the line fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "apps/admin/admin_commands.h"
#include "apps/kavix/kavix_cli.h"
#include "common/clock.h"
#include "tests/support/daemon_process.h"

namespace kavix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUser = "AbcdefghijKLMNOPqrst";
constexpr const char* kPassword = "AbcdefghijKLMNOPqrstuvwx";
constexpr const char* kKey = "Key0123456789abc";
constexpr const char* kDemoPassword = "Tomato-Vine-2019";

// Standard input that hands out its lines one by one and runs `between` before line `at`.
class PausingInput final : public std::streambuf {
  public:
    // `at` counts from zero, so 2 means just before the third line is handed out. An `at` beyond
    // the last line never runs `between`.
    PausingInput(std::vector<std::string> lines, std::size_t at, std::function<void()> between)
        : lines_(std::move(lines)), at_(at), between_(std::move(between)) {}

  protected:
    // The stream calls this only once the previous line is used up, as the buffer never holds more
    // than one. So `between_` runs after the reader has taken all the earlier lines, not while
    // they wait in a buffer.
    int_type underflow() override {
        if (next_ >= lines_.size()) return traits_type::eof();
        if (next_ == at_) between_();
        // The added newline ends the line for the reader and keeps `current_[0]` valid even for an
        // empty line.
        current_ = lines_[next_++] + "\n";
        // The get area points into `current_`, which therefore has to be a member and stay
        // unchanged until the next underflow.
        setg(current_.data(), current_.data(), current_.data() + current_.size());
        return traits_type::to_int_type(current_[0]);
    }

  private:
    std::vector<std::string> lines_;
    std::size_t at_;
    std::function<void()> between_;
    std::size_t next_ = 0;
    std::string current_;
};

class KavixReconnect : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes running side by side out of each other's folders.
        folder_ = fs::temp_directory_path() / ("kavix-cli-reconnect-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "data");
        const SystemClock clock;
        ASSERT_NO_THROW(admin::loadDemoSite(folder_ / "data", "DEMO", kDemoPassword, clock));
        testing::writeDemoSiteSettings(folder_ / "server.toml", folder_,
                                       {kUser, kPassword, kKey, kDemoPassword});
    }
    static void TearDownTestSuite() { fs::remove_all(folder_); }

    // Port 0 lets the system choose; the real port is read from the end of the start line, so "...
    // port 40123" gives 40123.
    std::uint16_t start(std::uint16_t port = 0) {
        daemon_ = std::make_unique<testing::DaemonProcess>(KAVIXD_PATH, folder_ / "server.toml",
                                                           std::vector{std::to_string(port)});
        const std::string started =
            daemon_->waitForLine(std::regex("Server started on 127\\.0\\.0\\.1 port \\d+"));
        EXPECT_FALSE(started.empty()) << daemon_->output();
        return static_cast<std::uint16_t>(std::stoi(started.substr(started.rfind(' ') + 1)));
    }

    // Runs the script; kavixd is killed and started again on its port before line 3.
    int run(std::vector<std::string> options, std::string& out, std::string& err) {
        const std::uint16_t port = start();
        // The two reads are identical, so that their output can be compared across the restart.
        PausingInput script(
            {"call KAVIX_AuthenticationTest DEMO grower @env:DB_PASSWORD 'Local Server'",
             "read DSP_0003_GetMenu USERNAME=string:GROWER --format csv",
             "read DSP_0003_GetMenu USERNAME=string:GROWER --format csv"},
            2, [&] {
                // SIGKILL cannot be caught, so kavixd has no chance to end the session in an
                // orderly way.
                daemon_->stop(SIGKILL);
                // The script was given this port before it began, so the new process must listen
                // on the same one.
                start(port);
            });
        std::istream in(&script);
        std::ostringstream o, e;
        // Variables are looked up here instead of in the process's environment; other names count
        // as unset.
        cli::KavixIo io{in, o, e, [](const std::string& name) -> std::optional<std::string> {
                            if (name == "KAVIX_TRANSPORT_USER") return kUser;
                            if (name == "KAVIX_TRANSPORT_PASSWORD") return kPassword;
                            if (name == "KAVIX_CIPHER_KEY") return kKey;
                            if (name == "DB_PASSWORD") return kDemoPassword;
                            return std::nullopt;
                        }};
        options.insert(options.end(), {"--port", std::to_string(port)});
        const int rc = cli::runKavix(options, io);
        out = o.str();
        err = e.str();
        return rc;
    }

    // Static, because the demo site is loaded once for the suite, while each test has its own
    // `daemon_`.
    static inline fs::path folder_;
    std::unique_ptr<testing::DaemonProcess> daemon_;
};

TEST_F(KavixReconnect, AScriptGoesOnAcrossARestart) {
    std::string out, err;
    EXPECT_EQ(run({}, out, err), 0) << err;
    // The same rows twice, after the sign-in's answer.
    const std::string rows = out.substr(out.find('\n') + 1);
    // Two equal outputs have an even total: 120 bytes each make 240, split at 120.
    ASSERT_EQ(rows.size() % 2, 0u) << out;
    EXPECT_EQ(rows.substr(0, rows.size() / 2), rows.substr(rows.size() / 2)) << out;
    // Shows that the connection really was lost and made again.
    EXPECT_NE(err.find("Reconnecting to 127.0.0.1 port"), std::string::npos) << err;
    EXPECT_EQ(err.find(kDemoPassword), std::string::npos) << err;
}

TEST_F(KavixReconnect, NoReconnectFailsTheLineAfterTheRestart) {
    std::string out, err;
    EXPECT_EQ(run({"--no-reconnect"}, out, err), 1);
    // Messages count lines from one, so this is the line at index 2, the first after the restart.
    EXPECT_NE(err.find("Line 3: EOSError: "), std::string::npos) << err;
    EXPECT_EQ(err.find("Reconnecting"), std::string::npos) << err;
}

}  // namespace
}  // namespace kavix
