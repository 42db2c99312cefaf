# ORVELLO_SANITIZE: a comma-separated list handed to -fsanitize= for every target of the build, for
# instance "address,undefined" (make test builds build-asan so) or "thread" (make tsan). Empty: none.
#
# Every report ends the process with a failure (-fno-sanitize-recover), so a test that trips one fails.
# The run-time options and the suppressions of tools/sanitizers/ reach the tests through the environment
# (scripts/sanitized_tests.sh); for them to reach the test listing as well, the tests are listed when
# CTest runs instead of after each link.
set(ORVELLO_SANITIZE "" CACHE STRING "Sanitizers for every target: address,undefined or thread (empty: none)")

if(ORVELLO_SANITIZE)
  set(sanitize_flags -fsanitize=${ORVELLO_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # Unoptimised, with line tables only (placed after the build type's -O2 -g, so they win): with the
  # instrumentation, -O2 compiles at more than twice the cost of the normal build and -O0 below it, while
  # the tests, which mostly wait on processes and sockets, hardly run slower. Reports still name file and
  # line. GCC's may-be-uninitialized analysis cries wolf in the standard headers under the instrumentation.
  add_compile_options(${sanitize_flags} -O0 -g1 -Wno-maybe-uninitialized)
  add_link_options(${sanitize_flags})
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
  message(STATUS "Sanitizers: ${ORVELLO_SANITIZE}")
endif()
