# Application shell: constants, settings, the bridge object, the development HTTP bridge,
# start-up, and the desktop helpers they start.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_library(kv_app STATIC
  src/app/constants.cpp src/app/settings.cpp src/app/bridge.cpp src/app/serve.cpp src/app/startup.cpp
  src/app/wiring.cpp src/platform/os/launcher_posix.cpp)
target_link_libraries(kv_app PUBLIC kv_core kv_pdfio kv_session kv_importer kv_templates kv_forms kv_window_app kv_update
  PRIVATE PkgConfig::HTTPLIB)

kv_add_test(NAME test_app
  SOURCES tests/app/test_bridge.cpp tests/app/test_settings.cpp tests/app/test_export.cpp
          tests/app/test_serve.cpp tests/app/test_startup.cpp tests/app/fakes.cpp
  LIBS kv_app PkgConfig::HTTPLIB)
target_compile_definitions(test_app PRIVATE KV_VELQOR="$<TARGET_FILE:velqor>")
add_dependencies(test_app velqor)

if(TARGET benchmark::benchmark)
  add_executable(bench_app tests/bench/bench_app.cpp)
  target_link_libraries(bench_app PRIVATE kv_app benchmark::benchmark)
  target_compile_definitions(bench_app PRIVATE KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

# The pages in Debian's Chromium, driven by playwright-core, against `velqor --serve`.
find_program(KV_NODE node)
if(KV_NODE AND EXISTS "/usr/bin/chromium" AND EXISTS "${KV_THIRD_PARTY}/node_modules/playwright-core/package.json")
  add_test(NAME browser_pages COMMAND ${KV_NODE} --test ${CMAKE_SOURCE_DIR}/tests/browser/pages.test.js)
  set_tests_properties(browser_pages PROPERTIES TIMEOUT 900 ENVIRONMENT
    "KV_VELQOR=$<TARGET_FILE:velqor>;KV_SOURCE_DIR=${CMAKE_SOURCE_DIR};KV_SHARED_DIR=${CMAKE_SOURCE_DIR}/../shared;KV_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp;KV_SCREENSHOTS=${CMAKE_BINARY_DIR}/screenshots")
else()
  message(WARNING "browser tests left out: node, /usr/bin/chromium or playwright-core is missing (run tools/setup.sh)")
endif()

# tools/run.sh on a machine without a display: the build's output in its log, the address last.
add_test(NAME tools_run COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/tools/test_run.py)
set_tests_properties(tools_run PROPERTIES TIMEOUT 300 ENVIRONMENT
  "KV_VELQOR=$<TARGET_FILE:velqor>;KV_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp")
