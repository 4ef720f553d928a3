// kavix-admin: the operator's tool for sites (embedded or PostgreSQL) and the demo site.
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "apps/admin/admin_commands.h"
#include "common/errors.h"
#include "common/settings.h"

int main(int argc, char** argv) {
    using namespace kavix;
    // Skips argv[0], the program's own name.
    std::vector<std::string> args(argv + 1, argv + argc);
    // Descriptor 0 is standard input: when it is piped, a new password is read from it without a
    // prompt.
    admin::AdminIo io{std::cin,
                      std::cout,
                      std::cerr,
                      ::isatty(0) == 1,
                      [](const std::string& name) -> std::optional<std::string> {
                          const char* v = std::getenv(name.c_str());
                          if (!v) return std::nullopt;
                          return std::string(v);
                      },
                      admin::askOnTerminal};
    SystemClock clock;
    // Called only when there is no --data. The declared type also settles which runAdmin overload
    // is meant.
    std::function<Settings()> settings = []() -> Settings {
        const auto file = defaultSettingsPath(executableFolder() / "kavix-admin");
        try {
            return loadSiteSettings(file);  // only what kavix-admin uses
        } catch (const std::exception& e) {
            // The loader's message alone would not tell the operator that --data would have
            // avoided the settings.
            throw Exception(std::string("No --data given, and the settings give none: ") +
                            e.what());
        }
    };
    return admin::runAdmin(args, io, clock, settings);
}
