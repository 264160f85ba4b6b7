# Inspection report filling: detail column texts, header cells and merged-range targets,
# filling a customer template page by page, with the export_report development tool.
add_library(kv_report STATIC
  src/platform/xlsx/edit.cpp
  src/export/template_xlsx/detail.cpp src/export/template_xlsx/cells.cpp
  src/export/template_xlsx/fill.cpp)
target_link_libraries(kv_report PUBLIC kv_templates kv_workbook kv_plan kv_core)

kv_add_test(NAME test_report
  SOURCES tests/report/test_detail.cpp tests/report/test_fill.cpp tests/report/test_xlsx_edit.cpp
  LIBS kv_report)
