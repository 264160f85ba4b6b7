# Self-update: signed manifest, sources and check, download, staging, the release tools.
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)

# The public keys that release manifests must be signed with (standard base64 of the raw
# 32-byte Ed25519 key), and the release page the updater asks. A release owner builds with
# -DUPDATE_KEYS=<own key>[;<next key>] and keeps the private half outside every repository.
set(UPDATE_KEYS "0XPiwU1qwhA/4op5KdfsXe3j8kwHwUCZKXv7LaeC/yg=" CACHE STRING
  "Ed25519 public keys (base64) accepted for update manifests")
set(RELEASES "https://github.com/plovask/korvane/releases" CACHE STRING
  "Release page of the public release repository")
string(JOIN "," KV_UPDATE_KEYS_TEXT ${UPDATE_KEYS})

add_library(kv_update STATIC
  src/updater/b64url.cpp
  src/updater/ed25519.cpp src/updater/manifest.cpp src/updater/folders.cpp
  src/updater/http.cpp src/updater/check.cpp src/updater/download.cpp src/updater/stage.cpp
  src/updater/zipwrite.cpp
  src/platform/os/update_lock_posix.cpp src/platform/os/spawn_posix.cpp
  src/updater/cooldown.cpp src/updater/others.cpp src/updater/cleanup.cpp src/updater/handover.cpp
  src/updater/swap.cpp src/updater/install.cpp
  src/app/update_flow.cpp)
target_link_libraries(kv_update PUBLIC kv_core OpenSSL::Crypto CURL::libcurl PkgConfig::LIBARCHIVE
  PkgConfig::LZMA)
set_source_files_properties(src/updater/manifest.cpp PROPERTIES
  COMPILE_DEFINITIONS "KV_UPDATE_KEYS=\"${KV_UPDATE_KEYS_TEXT}\"")
set_source_files_properties(src/updater/check.cpp PROPERTIES
  COMPILE_DEFINITIONS "KV_RELEASES=\"${RELEASES}\"")

# Release tools (not installed) and the development fetch tool.
add_executable(pack_update tools/release/pack_update.cpp)
target_link_libraries(pack_update PRIVATE kv_update)
add_executable(sign_release tools/release/sign_release.cpp)
target_link_libraries(sign_release PRIVATE kv_update)
add_executable(update_fetch tools/update_fetch.cpp)
target_link_libraries(update_fetch PRIVATE kv_update)

# The loopback test server (HTTP and HTTPS with a certificate made by the test).
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(kv_update_testlib STATIC tests/update/loopback.cpp)
target_link_libraries(kv_update_testlib PUBLIC kv_update PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto
  GTest::gtest)
target_include_directories(kv_update_testlib PUBLIC ${CMAKE_SOURCE_DIR}/tests/update)

kv_add_test(NAME test_update
  SOURCES tests/update/test_manifest.cpp tests/update/test_check.cpp tests/update/test_download.cpp
          tests/update/test_stage.cpp tests/update/test_install.cpp tests/update/test_flow.cpp
  LIBS kv_update_testlib)

# The test program, built as version 1.0.0 and as 1.1.0, and the end-to-end suite over it.
add_executable(update_app_a tests/update/app/update_app.cpp)
target_link_libraries(update_app_a PRIVATE kv_update)
target_compile_definitions(update_app_a PRIVATE KV_TEST_APP_VERSION="1.0.0")
add_executable(update_app_b tests/update/app/update_app.cpp)
target_link_libraries(update_app_b PRIVATE kv_update)
target_compile_definitions(update_app_b PRIVATE KV_TEST_APP_VERSION="1.1.0")
kv_add_test(NAME test_update_e2e SOURCES tests/update/test_e2e.cpp LIBS kv_update_testlib)
if(TARGET test_update_e2e)
  add_dependencies(test_update_e2e update_app_a update_app_b)
  target_compile_definitions(test_update_e2e PRIVATE KV_UPDATE_APP_A="$<TARGET_FILE:update_app_a>"
    KV_UPDATE_APP_B="$<TARGET_FILE:update_app_b>")
endif()

if(TARGET benchmark::benchmark)
  add_executable(bench_update tests/bench/bench_update.cpp)
  target_link_libraries(bench_update PRIVATE kv_update_testlib benchmark::benchmark)
endif()
