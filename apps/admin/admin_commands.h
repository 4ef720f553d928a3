#pragma once
// kavix-admin: creates sites (embedded or PostgreSQL databases), manages their accounts, loads the
// demo site and runs statements. Returns the process exit code.
#include <filesystem>
#include <string>
#include <vector>

#include "apps/admin/admin_io.h"
#include "common/clock.h"
#include "common/settings.h"

namespace kavix::admin {

enum class ExitCode { kOk = 0, kFailed = 1, kUsage = 2 };

// `loadSettings` is asked for only when the command line gives no --data: with driver "odbc"
// the commands work on the PostgreSQL server it names, else on its DataDirectory.
int runAdmin(const std::vector<std::string>& args, AdminIo& io, const Clock& clock,
             const std::function<Settings()>& loadSettings);
// Embedded databases only: `defaultDataDir` stands in for the settings.
int runAdmin(const std::vector<std::string>& args, AdminIo& io, const Clock& clock,
             const std::function<std::filesystem::path()>& defaultDataDir);

// `kavix-admin --data DATA demo NAME` without a terminal, every demo account's password being
// `password`: for programs that need a demo site (tests, benchmarks). Throws Exception with what
// the command wrote when it fails.
void loadDemoSite(const std::filesystem::path& data, const std::string& name,
                  const std::string& password, const Clock& clock);

extern const char* const kAdminUsage;

}  // namespace kavix::admin
