# Customer template recognition: the mapping record and its guess, the detail-table capacity
# and sample items, the template store, and opening a template for mapping.
add_library(kv_templates STATIC
  src/export/template_map.cpp src/export/template_capacity.cpp src/export/template_store.cpp
  src/export/template_open.cpp)
target_link_libraries(kv_templates PUBLIC kv_workbook kv_core)

# Development tool of the workbook layer and of template recognition (not installed).
add_executable(xlsx_tool tools/xlsx_tool/xlsx_tool.cpp)
target_link_libraries(xlsx_tool PRIVATE kv_templates kv_workbook)

kv_add_test(NAME test_templates SOURCES tests/templates/test_mapping.cpp tests/templates/test_guess.cpp LIBS kv_templates)

if(TARGET benchmark::benchmark)
  add_executable(bench_templates tests/bench/bench_templates.cpp)
  target_link_libraries(bench_templates PRIVATE kv_templates benchmark::benchmark)
  target_compile_definitions(bench_templates PRIVATE KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
