#include <memory>
#include <string>
#include <vector>

#include "daemon.h"
#include "database/database.h"
#include "methods/server_methods.h"

int main(int argc, char** argv) {
    using namespace kavix;
    // Each session gets its own TServerMethods1; all share one database driver.
    auto makeSessionModules = [](const Settings& settings, const Clock& clock,
                                 service::LogSink log) -> service::SessionModuleFactory {
        std::shared_ptr<db::Driver> driver = db::makeDriver(settings, clock);
        auto modules = service::serverMethodsFactory({settings, clock, *driver, log, nullptr});
        return [driver, modules](const service::SessionInfo& info) { return modules(info); };
    };
    return daemon::run(std::vector<std::string>(argv + 1, argv + argc),
                       daemon::SessionModuleMaker(makeSessionModules));
}
