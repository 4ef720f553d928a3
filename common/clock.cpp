/*
 * Takes one reading of the system clock and derives both the local calendar fields and the
 * microseconds from it, so they belong to the same second.
 */
#include "common/clock.h"

#include <chrono>
#include <ctime>

namespace kavix {

Timestamp SystemClock::now() const {
    using namespace std::chrono;
    const auto tp = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(tp);
    std::tm local{};
    localtime_r(&secs, &local);
    const auto micros = duration_cast<microseconds>(tp.time_since_epoch()).count() % 1000000;
    // tm counts years from 1900 and months from 0.
    return Timestamp{Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday},
                     Time{local.tm_hour, local.tm_min, local.tm_sec}, static_cast<int>(micros)};
}

}  // namespace kavix
