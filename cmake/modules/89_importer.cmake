# Drawing import and scanned pages: the page model of picture pages, straightening and
# region re-reading (src/recognition/scan.cpp, the program's side of the recognition module),
# and the working PDF of every openable file (src/importer).
add_library(kv_scan STATIC src/recognition/scan.cpp)
target_link_libraries(kv_scan PUBLIC kv_dimensions kv_runs kv_pdfio kv_core)
add_dependencies(kv_scan kv_recognition)

add_library(kv_importer STATIC src/importer/importer.cpp src/importer/install.cpp)
target_link_libraries(kv_importer PUBLIC kv_scan kv_cad kv_session kv_dimensions kv_pdfio kv_core kv_qpdf)

# The tools, the program and the benchmarks import pictures, scans and DXF drawings and read
# picture pages through the real recognition.
target_link_libraries(plan_drawing PRIVATE kv_importer)
target_link_libraries(edit_drawing PRIVATE kv_importer)
if(TARGET bench_plan_drawing)
  target_link_libraries(bench_plan_drawing PRIVATE kv_importer)
endif()
if(TARGET bench_session)
  target_link_libraries(bench_session PRIVATE kv_importer)
endif()

# Scanned variants of a PDF for the import checks (development tool, not installed).
add_executable(make_scans tools/samples/make_scans.cpp)
target_link_libraries(make_scans PRIVATE kv_pdfio kv_ocr kv_qpdf)

kv_add_test(NAME test_importer
  SOURCES tests/importer/test_scan.cpp tests/importer/test_import.cpp
  LIBS kv_importer kv_ocr kv_balloons kv_test_pdf PkgConfig::VIPS)
target_compile_definitions(test_importer PRIVATE KV_MAKE_SCANS="$<TARGET_FILE:make_scans>"
  KV_PLAN_DRAWING="$<TARGET_FILE:plan_drawing>" KV_EDIT_DRAWING="$<TARGET_FILE:edit_drawing>"
  KV_MAKE_OCR_FIXTURES="$<TARGET_FILE:make_ocr_fixtures>")
add_dependencies(test_importer make_scans make_ocr_fixtures plan_drawing edit_drawing)

if(TARGET benchmark::benchmark)
  add_executable(bench_importer tests/bench/bench_importer.cpp)
  target_link_libraries(bench_importer PRIVATE kv_importer kv_ocr benchmark::benchmark)
  target_compile_definitions(bench_importer PRIVATE KV_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared"
    KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
target_compile_definitions(kv_importer PRIVATE POINTERHOLDER_TRANSITION=4)
target_compile_definitions(make_scans PRIVATE POINTERHOLDER_TRANSITION=4)
