# Built-in inspection forms: catalogue and settings, detail items, text fitting, judgement
# formulas, page layout and the form export, with the generator of the form workbooks.
add_library(kv_forms STATIC
  src/export/forms/catalogue.cpp src/export/forms/formulas.cpp src/export/forms/fit.cpp
  src/export/forms/layout.cpp src/export/forms/items.cpp src/export/forms/form_books.cpp
  src/export/forms/export.cpp)
target_link_libraries(kv_forms PUBLIC kv_report kv_plan kv_core)

kv_add_test(NAME test_forms
  SOURCES tests/forms/test_catalogue.cpp tests/forms/test_rules.cpp tests/forms/test_export.cpp
  LIBS kv_forms)

add_executable(make_forms tools/forms/make_forms.cpp)
target_link_libraries(make_forms PRIVATE kv_forms)

add_executable(export_report tools/export_report/export_report.cpp)
target_link_libraries(export_report PRIVATE kv_forms kv_report kv_balloons)

if(TARGET benchmark::benchmark)
  add_executable(bench_report tests/bench/bench_report.cpp)
  target_link_libraries(bench_report PRIVATE kv_forms kv_report benchmark::benchmark)
  target_compile_definitions(bench_report PRIVATE KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
