# Text runs and page regions.
add_library(kv_runs STATIC src/extract/runs.cpp src/extract/regions.cpp)
target_link_libraries(kv_runs PUBLIC kv_core)

kv_add_test(NAME test_runs
  SOURCES tests/runs/test_runs.cpp tests/runs/test_regions.cpp
  LIBS kv_runs)

# The same on real drawings, read through the page reader.
kv_add_test(NAME test_runs_drawings SOURCES tests/runs/test_drawings.cpp LIBS kv_runs kv_pdfio)
