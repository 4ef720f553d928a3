/*
 * Takes one snapshot of the calling process from getrusage, getrlimit and three places under
 * /proc. The sources are read independently: one that cannot be read leaves its fields at zero and
 * the others still fill in, so a zero may mean "unknown".
 */
#include "status/process_stats.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace kavix::status {

ProcessStats readProcessStats() {
    ProcessStats s;
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) == 0) {
        s.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // The first two numbers of statm are total and resident size in pages, hence the
    // multiplication: 2500 resident pages of 4096 bytes give 10240000 bytes.
    if (FILE* f = std::fopen("/proc/self/statm", "re")) {
        unsigned long long size = 0, resident = 0;
        if (std::fscanf(f, "%llu %llu", &size, &resident) == 2) {
            s.virtualBytes = size * page;
            s.residentBytes = resident * page;
        }
        std::fclose(f);
    }
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d)) {
            // Skips "." and "..", which are not descriptors.
            if (e->d_name[0] != '.') ++s.openFiles;
        }
        ::closedir(d);
        if (s.openFiles > 0) --s.openFiles;  // the directory's own descriptor
    }
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) s.maxFiles = files.rlim_cur;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') ++s.threads;
        }
        ::closedir(d);
    }
    return s;
}

}  // namespace kavix::status
