# Third-party libraries: Debian packages through pkg-config or CMake configs,
# and the files that tools/setup.sh takes from npm packages into third_party/.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)

pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz harfbuzz-subset)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(HTTPLIB IMPORTED_TARGET cpp-httplib)


# Helper: a GoogleTest executable registered with CTest.
# kv_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib...)
function(kv_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  # A suite whose files are not all written yet is left out of this build, loudly.
  foreach(src IN LISTS T_SOURCES)
    if(NOT EXISTS "${CMAKE_SOURCE_DIR}/${src}" AND NOT EXISTS "${src}")
      message(WARNING "test ${T_NAME} left out: ${src} is missing")
      return()
    endif()
  endforeach()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KV_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared")
  gtest_discover_tests(${T_NAME} WORKING_DIRECTORY "${CMAKE_BINARY_DIR}" DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KV_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp")
endfunction()
