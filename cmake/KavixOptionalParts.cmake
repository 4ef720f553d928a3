# The parts beside the server and its tools, each built when its packages are there: the console
# (Qt 6 Widgets, KAVIX_CONSOLE), the tests (GoogleTest, and the console they also test) and the
# benchmarks (Google Benchmark). KAVIX_CONSOLE=ON makes a missing Qt an error; scripts/test asks
# ctest to fail when no test was built. scripts/setup test installs them all.
if(KAVIX_CONSOLE STREQUAL "AUTO")
  find_package(Qt6 QUIET COMPONENTS Widgets)
  set(KAVIX_BUILD_CONSOLE ${Qt6Widgets_FOUND})
  if(NOT KAVIX_BUILD_CONSOLE)
    message(STATUS "The console kavix-server is not built: Qt 6 Widgets is not installed "
                   "(scripts/setup console)")
  endif()
elseif(KAVIX_CONSOLE)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  set(KAVIX_BUILD_CONSOLE ON)
else()
  set(KAVIX_BUILD_CONSOLE OFF)
endif()

# The tests drive the console too.
if(BUILD_TESTING)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND OR NOT KAVIX_BUILD_CONSOLE)
    message(STATUS "The tests are not built: they need GoogleTest and the console "
                   "(scripts/setup test)")
    set(BUILD_TESTING OFF)
  endif()
endif()

set(KAVIX_BUILD_BENCH OFF)
if(KAVIX_BENCH)
  find_package(benchmark QUIET)
  if(benchmark_FOUND)
    set(KAVIX_BUILD_BENCH ON)
  else()
    message(STATUS "The benchmarks are not built: Google Benchmark is not installed "
                   "(scripts/setup test)")
  endif()
endif()
