# Dimension extraction: page kinds, the page pipeline, candidate runs, frame cells, stacked
# deviations and the checks on recognised text.
add_library(kv_dimensions STATIC
  src/extract/dimensions.cpp src/extract/dimensions_cjk.cpp src/extract/dimensions_drawn.cpp
  src/extract/dimensions_gdt.cpp src/extract/dimensions_lettering.cpp
  src/extract/dimensions_notes.cpp src/extract/dimensions_ocr.cpp src/extract/dimensions_runs.cpp)
target_link_libraries(kv_dimensions PUBLIC kv_views kv_runs kv_grammar kv_pdfio kv_core)

kv_add_test(NAME test_dimensions
  SOURCES tests/dimensions/test_cjk_gdt.cpp tests/dimensions/test_drawn.cpp tests/dimensions/test_from_runs.cpp tests/dimensions/test_pipeline.cpp
          tests/dimensions/test_recognised.cpp tests/dimensions/test_records.cpp
  LIBS kv_dimensions kv_test_pdf)
