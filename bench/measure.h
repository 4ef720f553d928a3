#pragma once
// Timing for the benchmarks' figures: wall time, a thread's own CPU clock, the whole process's CPU
// time (user and system), and a load measured from one client thread.
#include <sys/resource.h>
#include <time.h>

#include <chrono>

namespace kavix::bench {

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

inline double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Requests per second, and CPU per request of the calling (client) thread and of the rest of the
// process (the server's threads).
struct LoadFigures {
    double perSecond = 0;
    double clientCpuUs = 0;
    double otherCpuUs = 0;
};

// `run(seconds)` drives the load from this thread for that long, counting answers in `answered`.
template <class Run>
LoadFigures measureLoad(Run&& run, long& answered, double seconds) {
    answered = 0;
    const double client0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double process0 = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    run(seconds);
    const double wall = secondsSince(start);
    const double client = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - client0;
    const double other = processCpuSeconds() - process0 - client;
    const double n = static_cast<double>(answered);
    return {n / wall, client / n * 1e6, other / n * 1e6};
}

}  // namespace kavix::bench
