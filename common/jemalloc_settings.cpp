// jemalloc's settings in the programs that link it (cmake/KavixAllocator.cmake). A background
// thread gives pages freed for a second back to the system (dirty_decay_ms), at once rather than
// through a second, lazily freed stage (muzzy_decay_ms: 0): after a crowd of sessions ends the
// process shrinks within seconds without any request running. The environment's MALLOC_CONF
// still overrides these.
#include <jemalloc/jemalloc.h>

const char* je_malloc_conf = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0";
