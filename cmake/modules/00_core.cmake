# Core services and the shared toolkit.
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
add_library(kv_core STATIC
  src/util/errors.cpp src/util/text.cpp src/util/regex.cpp src/util/numfmt.cpp src/util/jsonio.cpp
  src/util/stats.cpp src/util/sha1.cpp src/util/big_alloc.cpp src/util/box_index.cpp
  src/platform/os/paths_posix.cpp src/platform/os/fileops_posix.cpp src/platform/os/filelock_posix.cpp
  src/platform/os/module_open.cpp src/platform/os/heap_posix.cpp
  src/core/config.cpp src/core/config_lookup.cpp src/core/progress.cpp src/core/applog.cpp src/core/safewrite.cpp src/project/folders.cpp)
target_include_directories(kv_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(kv_core PRIVATE KV_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
target_link_libraries(kv_core PUBLIC nlohmann_json::nlohmann_json fmt::fmt PkgConfig::PCRE2
  ICU::uc ICU::i18n ICU::data Threads::Threads ${CMAKE_DL_LIBS})

kv_add_test(NAME test_core
  SOURCES tests/core/test_toolkit.cpp tests/core/test_config.cpp tests/core/test_progress.cpp
          tests/core/test_applog.cpp tests/core/test_safewrite.cpp
          tests/core/test_jsonio.cpp tests/core/test_fileops.cpp
  LIBS kv_core)

# Replacements of two files cut off by SIGKILL at random moments, through a small program that
# replaces them over and over.
add_executable(replace_loop tests/core/replace_loop.cpp)
target_link_libraries(replace_loop PRIVATE kv_core)
target_include_directories(replace_loop PRIVATE ${CMAKE_SOURCE_DIR})
kv_add_test(NAME test_replace_kill SOURCES tests/core/test_replace_kill.cpp LIBS kv_core)
if(TARGET test_replace_kill)
  target_include_directories(test_replace_kill PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(test_replace_kill PRIVATE KV_REPLACE_LOOP="$<TARGET_FILE:replace_loop>")
  add_dependencies(test_replace_kill replace_loop)
endif()
