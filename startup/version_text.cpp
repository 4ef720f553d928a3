/*
 * Reads a file's last-write time and carries it from the file clock through the system clock to
 * local calendar fields for the date text.
 */
#include "startup/version_text.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/errors.h"
#include "common/time_text.h"

namespace kavix::startup {

std::string fileDateText(const std::filesystem::path& file, const RegionalFormat& regional) {
    std::error_code ec;
    const auto stamp = std::filesystem::last_write_time(file, ec);
    if (ec) throw EOSError(file.string() + ": " + ec.message());
    const auto system = std::chrono::file_clock::to_sys(stamp);
    const std::time_t t = std::chrono::system_clock::to_time_t(system);
    std::tm local{};
    localtime_r(&t, &local);
    // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    return formatYMonD(Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday}, regional);
}

}  // namespace kavix::startup
