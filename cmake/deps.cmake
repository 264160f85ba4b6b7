# What every module file uses: pkg-config, GoogleTest for the suites and Google Benchmark for
# the bench_* programs. Each module file finds the libraries it links itself, beside the target.
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)

# Helper: a GoogleTest executable registered with CTest.
# kv_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib... [TIMEOUT seconds])
function(kv_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  # A suite whose files are not all written yet is left out of this build, loudly.
  foreach(src IN LISTS T_SOURCES)
    if(NOT EXISTS "${CMAKE_SOURCE_DIR}/${src}" AND NOT EXISTS "${src}")
      message(WARNING "test ${T_NAME} left out: ${src} is missing")
      return()
    endif()
  endforeach()
  add_executable(${T_NAME} ${T_SOURCES})
  if(KV_SANITIZE)
    target_sources(${T_NAME} PRIVATE "${CMAKE_SOURCE_DIR}/tools/sanitizers/gtest_leaks.cpp")
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KV_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared")
  set(props ENVIRONMENT "KV_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp")
  if(T_TIMEOUT)
    list(APPEND props TIMEOUT ${T_TIMEOUT})
  endif()
  gtest_discover_tests(${T_NAME} WORKING_DIRECTORY "${CMAKE_BINARY_DIR}" DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
