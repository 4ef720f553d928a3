#pragma once
// kavix: the command-line client. Calls remote methods, lists, reads and executes providers.
// Transport credentials and the cipher key come from the settings file or the environment,
// never from the command line. Returns the process exit code.
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kavix::cli {

enum class ExitCode { kOk = 0, kFailed = 1, kUsage = 2, kNoConnection = 3 };

struct KavixIo {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    std::function<std::optional<std::string>(const std::string&)> env;
};

int runKavix(const std::vector<std::string>& args, KavixIo& io);

extern const char* const kKavixUsage;

}  // namespace kavix::cli
