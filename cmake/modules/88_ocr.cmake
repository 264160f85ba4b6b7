# Text recognition: the OCR engine on ONNX Runtime (src/platform) and the line reader,
# its checks and repairs, page characters and the page orientation probe (src/extract/ocr*).
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
set(KV_ORT_DIR "${KV_THIRD_PARTY}/onnxruntime")
if(NOT EXISTS "${KV_ORT_DIR}/lib/libonnxruntime.so")
  message(FATAL_ERROR "libonnxruntime.so is missing: run tools/setup.sh first")
endif()
add_library(kv_onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(kv_onnxruntime PROPERTIES
  IMPORTED_LOCATION "${KV_ORT_DIR}/lib/libonnxruntime.so"
  IMPORTED_SONAME "libonnxruntime.so.1"
  INTERFACE_INCLUDE_DIRECTORIES "${KV_ORT_DIR}/include")
list(APPEND CMAKE_BUILD_RPATH "${KV_ORT_DIR}/lib")

add_library(kv_ocr STATIC
  src/platform/ocr_onnx.cpp
  src/extract/ocr.cpp src/extract/ocr_lines.cpp src/extract/ocr_check.cpp src/extract/ocr_fix.cpp)
target_link_libraries(kv_ocr PUBLIC kv_pdfio kv_core ${OpenCV_LIBS} PRIVATE kv_onnxruntime)
target_include_directories(kv_ocr PUBLIC ${OpenCV_INCLUDE_DIRS})

# The models ship below the program folder (the folder holding config) at the same relative
# path as in the source tree: the program's packaging installs them (99_app.cmake).

# Development tools (not installed).
add_executable(ocr_lines tools/ocr/ocr_lines.cpp)
target_link_libraries(ocr_lines PRIVATE kv_ocr)
add_executable(make_ocr_fixtures tools/samples/make_ocr_fixtures.cpp)
target_link_libraries(make_ocr_fixtures PRIVATE PkgConfig::CAIRO)

kv_add_test(NAME test_ocr
  SOURCES tests/ocr/test_ocr_steps.cpp tests/ocr/test_ocr_engine.cpp
  LIBS kv_ocr)
target_compile_definitions(test_ocr PRIVATE KV_MAKE_OCR_FIXTURES="$<TARGET_FILE:make_ocr_fixtures>")
add_dependencies(test_ocr make_ocr_fixtures)

if(TARGET benchmark::benchmark)
  add_executable(bench_ocr tests/bench/bench_ocr.cpp)
  target_link_libraries(bench_ocr PRIVATE kv_ocr benchmark::benchmark)
  target_compile_definitions(bench_ocr PRIVATE KV_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared"
    KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
