# Balloon placement, balloon shapes and the ballooned drawing, the layout check and the
# drawing-to-plan flow, with the development tool that drives the end-to-end tests.
add_library(kv_balloons STATIC
  src/domain/occupancy.cpp src/domain/placement.cpp src/domain/layout_check.cpp
  src/export/balloon_pdf.cpp src/workflow/workflow.cpp)
target_link_libraries(kv_balloons PUBLIC kv_plan kv_dimensions kv_pdfio kv_runs kv_core)

add_executable(plan_drawing tools/plan_drawing/plan_drawing.cpp)
target_link_libraries(plan_drawing PRIVATE kv_balloons)

kv_add_test(NAME test_balloons
  SOURCES tests/balloons/test_placement.cpp tests/balloons/test_balloon_pdf.cpp tests/balloons/test_layout_check.cpp
  LIBS kv_balloons)

# End-to-end: the tool on the project's sample drawings and on the shared real drawings.
kv_add_test(NAME test_e2e SOURCES tests/e2e/test_plan_drawing.cpp LIBS kv_balloons kv_test_pdf)
target_compile_definitions(test_e2e PRIVATE KV_PLAN_DRAWING="$<TARGET_FILE:plan_drawing>")
add_dependencies(test_e2e plan_drawing)

# Hostile drawings made by the suite itself, run through the tool in a limited address space.
kv_add_test(NAME test_hostile SOURCES tests/e2e/test_hostile.cpp LIBS kv_test_pdf nlohmann_json::nlohmann_json
  TIMEOUT 120)
target_compile_definitions(test_hostile PRIVATE KV_PLAN_DRAWING="$<TARGET_FILE:plan_drawing>")
add_dependencies(test_hostile plan_drawing)

if(TARGET benchmark::benchmark)
  add_executable(bench_plan_drawing tests/bench/bench_plan_drawing.cpp)
  # kv_workbook: the process starter that runs qpdf to join the ten-page drawing.
  target_link_libraries(bench_plan_drawing PRIVATE kv_balloons kv_workbook benchmark::benchmark)
  target_compile_definitions(bench_plan_drawing PRIVATE KV_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared"
    KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # Extraction and the flow on pages far denser than a drawing, against their size.
  add_executable(bench_extract tests/bench/bench_extract.cpp)
  target_link_libraries(bench_extract PRIVATE kv_balloons kv_workbook kv_test_pdf benchmark::benchmark)
endif()
