/*
 * Connects runKavix to the process's standard streams and environment, and returns its result as
 * the exit code.
 */
#include <cstdlib>
#include <iostream>

#include "apps/kavix/kavix_cli.h"

int main(int argc, char** argv) {
    // Must come before any input or output on the standard streams.
    std::ios::sync_with_stdio(false);
    kavix::cli::KavixIo io{std::cin, std::cout, std::cerr,
                           [](const std::string& name) -> std::optional<std::string> {
                               // A variable that is set but empty gives an empty string, not
                               // nullopt.
                               if (const char* v = std::getenv(name.c_str())) return v;
                               return std::nullopt;
                           }};
    const int rc = kavix::cli::runKavix({argv + 1, argv + argc}, io);
    std::cout.flush();
    return rc;
}
