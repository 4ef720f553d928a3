#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "apps/toolkit/options.h"
#include "daemon.h"
#include "database/database.h"
#include "methods/server_methods.h"
#include "status/readiness.h"

namespace {

constexpr const char* kUsage =
    "Usage: kavixd [port] [database]\n"
    "Runs Kavix Server without a window, logging to stderr, until SIGTERM or SIGINT (Ctrl-C).\n"
    "  port      the port to listen on (0: any free one); without it the settings' Port\n"
    "  database  a database to check once the server listens: its service account signs in\n"
    "            and the start-up record is written\n"
    "Settings: the file $KAVIX_SETTINGS names, else kavix-server.toml beside kavixd.\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace kavix;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (tools::asksForHelp(args)) {
        std::cout << kUsage;
        return 0;
    }
    // Each session gets its own TServerMethods1; all share one database driver.
    auto makeSessionModules = [](const Settings& settings, const Clock& clock, service::LogSink log,
                                 const daemon::Observed& observed) -> daemon::SessionModules {
        std::shared_ptr<db::Driver> driver = db::makeDriver(settings, clock);
        auto modules =
            methods::serverMethodsFactory({settings, clock, *driver, log, {}, &observed.board});
        auto check = status::serviceAccountCheck(settings, *driver, std::chrono::seconds(1));
        return {[driver, modules](const service::SessionInfo& info) { return modules(info); },
                [driver, check](const std::string& database) { check(database); }};
    };
    return daemon::run(args, daemon::SessionModuleMaker(makeSessionModules));
}
