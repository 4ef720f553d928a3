// A read of a large result all at once through kavixd, by real clients, stops at the first limit
// that the rows reach: the refusal names the setting, and the server's peak memory stays far
// below what the whole result would take (the lower limits here keep the test fast; the figures
// for 1.5 million rows are in docs/server.md).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "apps/admin/admin_commands.h"
#include "client/client_connection.h"
#include "common/clock.h"
#include "database/embedded/embedded_database.h"
#include "tests/support/daemon_process.h"

namespace kavix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUser = "AbcdefghijKLMNOPqrst";
constexpr const char* kPassword = "AbcdefghijKLMNOPqrstuvwx";
constexpr const char* kKey = "Key0123456789abc";
constexpr const char* kDemoPassword = "Tomato-Vine-2019";
// One worker's notes: about 50 MB as the server keeps rows, 12 MB as one answer.
constexpr int kNotes = 200000;
constexpr int kReaders = 3;

std::size_t peakResident(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

class WholeRead : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = fs::temp_directory_path() / ("kavixd-whole-read-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "data");
        const SystemClock clock;
        ASSERT_NO_THROW(admin::loadDemoSite(folder_ / "data", "DEMO", kDemoPassword, clock));
        auto db = db::embedded::openNativeDatabase(folder_ / "data", "DEMO", clock);
        db->prepare(
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(kNotes) +
              ") INSERT INTO \"LBR2\".\"EMPLOYEENOTE\" SELECT 1001, date('now', '-' || (i % 300) "
              "|| ' days'), 'Checked the irrigation lines of path ' || i || '.', "
              "strftime('%Y-%m-%d %H:%M:%f000', 'now'), 'GROWER  ' FROM n")
            ->execute({});
    }
    static void TearDownTestSuite() { fs::remove_all(folder_); }

    static fs::path settings(const std::string& name, const std::string& extra) {
        const fs::path file = folder_ / (name + ".toml");
        // Nothing balances this server: no drain.
        kavix::testing::writeDemoSiteSettings(
            file, folder_, {kUser, kPassword, kKey, kDemoPassword}, "DrainMs = 0\n" + extra);
        return file;
    }

    static fs::path folder_;
};

fs::path WholeRead::folder_;

protocol::RowSet readNotes(client::ClientConnection& c, std::int32_t employee) {
    protocol::ReadProvider r;
    r.provider = "D0023_WorkerNotes";
    r.params = std::vector<protocol::Param>{
        {"EMPLOYEE", ValueType::Int32, 0, protocol::ParamDirection::Input, Value(employee)}};
    r.rowCount = -1;
    return c.readProvider(r);
}

TEST_F(WholeRead, StopsAtTheFirstLimitAndNamesIt) {
    struct Case {
        const char* extra;
        const char* setting;
    };
    for (const Case t :
         {Case{"MaxPendingReadBytes = 4194304", "MaxPendingReadBytes"},
          Case{"MaxFrameSize = 1048576", "MaxFrameSize"},
          Case{"MaxServerPendingReadBytes = 2097152", "MaxServerPendingReadBytes"}}) {
        SCOPED_TRACE(t.setting);
        kavix::testing::DaemonProcess daemon(KAVIXD_PATH, settings(t.setting, t.extra), {"0"});
        const std::string started =
            daemon.waitForLine(std::regex("Server started on 127\\.0\\.0\\.1 port \\d+"));
        ASSERT_FALSE(started.empty()) << daemon.output();
        client::ConnectionOptions options;
        options.port =
            static_cast<std::uint16_t>(std::stoi(started.substr(started.rfind(' ') + 1)));
        options.user = kUser;
        options.password = kPassword;
        options.cipherKey = kKey;
        options.requestTimeout = std::chrono::seconds(60);  // a bound, not a speed check
        const std::size_t before = peakResident(daemon.pid());
        ASSERT_GT(before, 0u);

        std::vector<std::string> refusals(kReaders);
        std::vector<std::thread> readers;
        for (int i = 0; i < kReaders; ++i) {
            readers.emplace_back([&, i] {
                client::ClientConnection c;
                c.open(options);
                const std::string signedIn = c.callMethod(
                    "TServerMethods1.KAVIX_AuthenticationTest",
                    {Value("DEMO"), Value("grower"), Value(kDemoPassword), Value("Local Server")});
                if (signedIn != "Passed.") {
                    refusals[i] = "sign-in: " + signedIn;
                    return;
                }
                try {
                    readNotes(c, 1001);
                    refusals[i] = "read whole";
                } catch (const client::RemoteError& e) {
                    refusals[i] = e.what();
                }
                // The session goes on: another worker's few notes.
                try {
                    if (!readNotes(c, 1002).endOfData) refusals[i] += "; no other read";
                } catch (const client::RemoteError& e) {
                    refusals[i] += std::string("; no other read: ") + e.what();
                }
            });
        }
        for (auto& r : readers) r.join();
        for (const std::string& r : refusals) {
            EXPECT_NE(r.find("(setting \"" + std::string(t.setting) + "\")"), std::string::npos)
                << r;
            EXPECT_EQ(r.find("no other read"), std::string::npos) << r;
        }
        const std::size_t after = peakResident(daemon.pid());
        // SQLite's sorting of the notes takes about 20 MB of each reader's handle; the whole
        // result, had it been read, about 70 MB per reader.
        EXPECT_LT(after - before, std::size_t{100} << 20) << before << " -> " << after;
        EXPECT_EQ(daemon.stop(SIGTERM), 0) << daemon.output();
    }
}

}  // namespace
}  // namespace kavix
