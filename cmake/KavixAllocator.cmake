# The allocator of the server programs (kavixd, and the benchmark whose child process is the
# server): jemalloc, measured against glibc's and mimalloc in docs/performance.md ("Memory per
# session"). glibc's allocator keeps the memory of thousands of ended sessions pinned by the few
# small allocations that outlive them; jemalloc's size-class slabs and time-based purging give it
# back. The sanitizers bring their own allocator, so those builds keep the system's.
set(KAVIX_ALLOCATOR "jemalloc" CACHE STRING "Allocator linked into kavixd: jemalloc or system")
set_property(CACHE KAVIX_ALLOCATOR PROPERTY STRINGS jemalloc system)

add_library(kavix_allocator INTERFACE)
if(KAVIX_ALLOCATOR STREQUAL "jemalloc" AND NOT KAVIX_SANITIZE AND NOT KAVIX_FUZZ)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
  target_sources(kavix_allocator INTERFACE ${PROJECT_SOURCE_DIR}/common/jemalloc_settings.cpp)
  target_link_libraries(kavix_allocator INTERFACE PkgConfig::JEMALLOC)
elseif(NOT KAVIX_ALLOCATOR STREQUAL "system" AND NOT KAVIX_ALLOCATOR STREQUAL "jemalloc")
  message(FATAL_ERROR "KAVIX_ALLOCATOR must be jemalloc or system, not ${KAVIX_ALLOCATOR}")
endif()
