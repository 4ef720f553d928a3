// Password guesses against a database account, measured on kavixd from outside (prints figures;
// not a Google Benchmark). Wrong passwords are tried through KAVIX_AuthenticationTest until the
// account must wait; then each of three ways is tried 100 times: the sign-in itself, a provider
// read after the refused sign-in, and KAVIX_LogAccess for a module other than 2000 (both connect
// with whatever the sign-in left on the user connection). For each: kavixd's CPU time and the
// wall time of the 100; and whether the right password, tried while the account waits, could be
// told from a wrong one by any of the three answers.
#include <cstdio>
#include <functional>

#include "bench/demo_site.h"
#include "bench/kavixd_process.h"
#include "bench/measure.h"

namespace {

using namespace kavix;
using namespace kavix::bench;

constexpr int kTries = 100;
const char* const kWaits = "Too many failed sign-ins";

std::string answerOf(const std::function<std::string()>& request) {
    try {
        return request();
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

}  // namespace

int main() {
    const auto folder =
        std::filesystem::temp_directory_path() / ("kavix-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    int status = 0;
    try {
        FixedClock clock(kDay);
        buildDatabase(folder, clock);
        testing::TestCertificates certificates(folder);
        certificates.issue("server", "IP:127.0.0.1");
        const auto settings = folder / "kavix-server.toml";
        writeSettings(settings, folder, certificates, false);
        Kavixd kavixd(settings, certificates);

        client::ClientConnection c;
        c.open(kavixd.plain);
        client::TServerMethods1Client proxy(&c);
        const auto signIn = [&](const std::string& password) {
            return proxy.KAVIX_AuthenticationTest("BENCH", "grower", password, "bench");
        };
        const auto readMenu = [&] {
            const auto rows = c.readProvider({"DSP_0003_GetMenu", std::nullopt, -1, false, {}});
            return std::to_string(rows.rows.size()) + " rows";
        };
        const auto logAccess = [&] {
            return proxy.KAVIX_LogAccess("GROWER", 2001, "guess", "1.0", 1);
        };
        int failures = 0;
        while (answerOf([&] { return signIn("guess"); }).find(kWaits) == std::string::npos) {
            if (++failures > 50) throw std::runtime_error("the account never had to wait");
        }
        std::printf("the account waits after %d failed sign-ins\n", failures);

        const struct {
            const char* name;
            std::function<std::string()> request;
        } ways[] = {
            {"sign_in", [&] { return signIn("guess"); }},
            {"read", readMenu},
            {"log_access", logAccess},
        };
        for (const auto& way : ways) {
            const double cpu0 = processCpuSeconds(kavixd.pid);
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kTries; ++i) answerOf(way.request);
            const double wall = secondsSince(start);
            const double cpu = processCpuSeconds(kavixd.pid) - cpu0;
            std::printf("FIGURE guess_%s_server_cpu_ms_per_%d %.0f\n", way.name, kTries,
                        cpu * 1000);
            std::printf("FIGURE guess_%s_wall_ms_per_%d %.0f\n", way.name, kTries, wall * 1000);
        }

        // The right password while the account waits, then a wrong one: the same three answers?
        int told = 0;
        std::vector<std::string> answers[2];
        for (int k = 0; k < 2; ++k) {
            answers[k].push_back(answerOf([&] { return signIn(k == 0 ? kDbPassword : "guess"); }));
            answers[k].push_back(answerOf(readMenu));
            answers[k].push_back(answerOf(logAccess));
        }
        for (std::size_t i = 0; i < answers[0].size(); ++i) {
            if (answers[0][i] != answers[1][i]) {
                ++told;
                std::printf("told apart: \"%s\" against \"%s\"\n", answers[0][i].c_str(),
                            answers[1][i].c_str());
            }
        }
        std::printf("FIGURE guess_right_password_told_apart %d\n", told);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        status = 1;
    }
    std::filesystem::remove_all(folder);
    return status;
}
