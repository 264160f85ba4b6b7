# The drawing-to-plan flow on the shared real drawings against golden lists of their
# callouts, with recorded floors per drawing; the same drawings scanned and photographed, read
# through import and text recognition.
kv_add_test(NAME test_golden SOURCES tests/golden/test_golden.cpp LIBS kv_balloons kv_importer)
target_compile_definitions(test_golden PRIVATE KV_SAMPLES_DIR="${CMAKE_BINARY_DIR}/samples"
  KV_MAKE_SCANS="$<TARGET_FILE:make_scans>")
add_dependencies(test_golden make_scans)
