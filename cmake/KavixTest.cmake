find_package(GTest REQUIRED)
include(GoogleTest)

# kavix_add_test(<name> SOURCES ... LIBS ...): one GoogleTest executable, discovered by CTest.
function(kavix_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# The PostgreSQL cluster fixture: test "postgresql_start" starts a private cluster in
# /tmp/kavix-pg-<build folder's hash> on a port derived from the build folder (KAVIX_PG_PORT
# overrides it), and "postgresql_stop" stops and removes it after the last test that needs it,
# also when one failed. The folder is under /tmp because a server run as the postgres account
# (when the tests run as root) may not reach a build folder inside a private home.
# Such tests find the cluster's folder in the environment variable KAVIX_PG_CLUSTER.
string(MD5 _kavix_build_hash ${CMAKE_BINARY_DIR})
string(SUBSTRING ${_kavix_build_hash} 0 12 _kavix_build_tag)
set(KAVIX_PG_CLUSTER_DIR /tmp/kavix-pg-${_kavix_build_tag})
string(SUBSTRING ${_kavix_build_hash} 0 4 _kavix_build_hash)
math(EXPR _kavix_pg_port "20000 + 0x${_kavix_build_hash} % 10000")
set(KAVIX_PG_PORT ${_kavix_pg_port} CACHE STRING "Port of the tests' PostgreSQL cluster")
set(KAVIX_PG_CLUSTER_SCRIPT ${PROJECT_SOURCE_DIR}/tests/support/pg-cluster)

function(kavix_add_pg_fixture)
  add_test(NAME postgresql_start
    COMMAND bash -c "\"$0\" stop \"$1\" && \"$0\" start \"$1\" \"$2\""
      ${KAVIX_PG_CLUSTER_SCRIPT} ${KAVIX_PG_CLUSTER_DIR} ${KAVIX_PG_PORT})
  set_tests_properties(postgresql_start PROPERTIES FIXTURES_SETUP postgresql TIMEOUT 120)
  add_test(NAME postgresql_stop COMMAND ${KAVIX_PG_CLUSTER_SCRIPT} stop ${KAVIX_PG_CLUSTER_DIR})
  set_tests_properties(postgresql_stop PROPERTIES FIXTURES_CLEANUP postgresql TIMEOUT 120)
endfunction()

# kavix_add_pg_test(<name> SOURCES ... LIBS ... [PROPERTIES ...]): a GoogleTest executable whose tests run with
# the cluster fixture.
function(kavix_add_pg_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kavix_test_pg GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED postgresql
               ENVIRONMENT KAVIX_PG_CLUSTER=${KAVIX_PG_CLUSTER_DIR} ${ARG_PROPERTIES})
endfunction()
