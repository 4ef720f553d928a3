#include "service/freed_memory.h"

#include <malloc.h>

#include <cstddef>
#include <mutex>

// jemalloc's control call, when the program links jemalloc (cmake/KavixAllocator.cmake).
extern "C" int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp,
                       std::size_t newlen) __attribute__((weak));

namespace kavix::service {
namespace {

// Hands the free pages of every arena back now, without waiting for the allocator's own decay.
void giveBack() {
    if (mallctl) {
        mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
        mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);  // 4096: MALLCTL_ARENAS_ALL
    } else {
#ifndef __SANITIZE_ADDRESS__
        // Under AddressSanitizer glibc's arenas were never set up, and trimming them crashes.
        ::malloc_trim(0);
#endif
    }
}

std::mutex mutex;
long live = 0;
long peak = 0;  // the most sessions alive since the last trim

}  // namespace

SessionMemory::SessionMemory() {
    std::lock_guard lock(mutex);
    ++live;
    if (live > peak) peak = live;
}

SessionMemory::~SessionMemory() {
    {
        std::lock_guard lock(mutex);
        --live;
        if (live > peak / 2) return;
        peak = live;
    }
    giveBack();
}

}  // namespace kavix::service
