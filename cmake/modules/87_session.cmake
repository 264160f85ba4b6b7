# Editing session: opening a drawing, the state for the pages, the drawing check, the
# exports and every edit; with the edit_drawing development tool.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
add_library(kv_session STATIC src/session/session.cpp src/session/state.cpp src/session/edits.cpp
  src/session/workbooks.cpp
)
target_link_libraries(kv_session PUBLIC kv_project kv_balloons kv_forms kv_report kv_templates kv_plan kv_core)

# Development tool (not installed): a session driven by JSON lines on standard input.
add_executable(edit_drawing tools/edit_drawing/edit_drawing.cpp tools/edit_drawing/stub_workbook.cpp)
target_link_libraries(edit_drawing PRIVATE kv_session PkgConfig::LIBZIP)

kv_add_test(NAME test_session SOURCES tests/session/test_session.cpp tests/session/test_edits.cpp LIBS kv_session kv_test_pdf)
if(TARGET test_session)
  target_include_directories(test_session PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(test_session PRIVATE KV_EDIT_DRAWING="$<TARGET_FILE:edit_drawing>")
  add_dependencies(test_session edit_drawing)
endif()

if(TARGET benchmark::benchmark)
  add_executable(bench_session tests/bench/bench_session.cpp)
  target_link_libraries(bench_session PRIVATE kv_session benchmark::benchmark)
  target_include_directories(bench_session PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(bench_session PRIVATE KV_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
endif()
