# Text recognition: the OCR engine on ONNX Runtime (src/platform/ocr) and the recognition module
# (src/recognition): the line reader, its checks and repairs, the signs read by their ink, page
# characters, the page orientation probe and the picture work of scanned pages.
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

# The picture work of scanned pages (src/recognition/picture.cpp) and text recognition,
# compiled once for the recognition module and for kv_ocr (tools and tests). Every file of
# src/recognition runs inside the module except scan.cpp, the program's side that opens it.
add_library(kv_recognition_objs OBJECT
  src/platform/ocr/onnx.cpp
  src/recognition/recognition.cpp src/recognition/lines.cpp src/recognition/check.cpp src/recognition/fix.cpp
  src/recognition/ink.cpp src/recognition/shapes.cpp src/recognition/points.cpp src/recognition/limits.cpp
  src/recognition/rows.cpp src/recognition/ruled.cpp src/recognition/sizes.cpp src/recognition/fit_codes.cpp
  src/recognition/frames.cpp
  src/recognition/picture.cpp)
# Third-party headers are system headers: their warnings are theirs, not the build's.
target_include_directories(kv_recognition_objs PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_include_directories(kv_recognition_objs SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS} "${KV_ORT_DIR}/include")
target_link_libraries(kv_recognition_objs PRIVATE nlohmann_json::nlohmann_json)
set_target_properties(kv_recognition_objs PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

add_library(kv_ocr STATIC $<TARGET_OBJECTS:kv_recognition_objs>)
target_link_libraries(kv_ocr PUBLIC kv_pdfio kv_runs kv_core ${OpenCV_LIBS} PRIVATE kv_onnxruntime)
target_include_directories(kv_ocr SYSTEM PUBLIC ${OpenCV_INCLUDE_DIRS})

# The recognition module: OpenCV and ONNX Runtime behind one function table, opened by the
# program on the first picture page or region (src/recognition/scan.cpp), so that reading text
# PDFs loads neither. It carries its own copy of the stateless helpers; configuration, log and
# frame test are the program's, handed in when the module is opened (src/recognition/entry.cpp).
add_library(kv_recognition MODULE $<TARGET_OBJECTS:kv_recognition_objs> src/recognition/entry.cpp
  src/core/config_lookup.cpp src/core/progress.cpp src/util/errors.cpp src/util/text.cpp src/util/regex.cpp
  src/util/stats.cpp src/util/big_alloc.cpp src/platform/os/heap_posix.cpp)
target_include_directories(kv_recognition PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(kv_recognition PRIVATE ${OpenCV_LIBS} kv_onnxruntime nlohmann_json::nlohmann_json
  PkgConfig::PCRE2 ICU::uc ICU::i18n ICU::data Threads::Threads)
target_link_options(kv_recognition PRIVATE -Wl,--no-undefined)
set_target_properties(kv_recognition PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}" INSTALL_RPATH "$ORIGIN")
install(TARGETS kv_recognition LIBRARY DESTINATION _internal/lib)

# The models ship below the program folder (the folder holding config) at the same relative
# path as in the source tree: the program's packaging installs them (99_app.cmake).

# Development tools (not installed).
add_executable(ocr_lines tools/ocr/ocr_lines.cpp)
target_link_libraries(ocr_lines PRIVATE kv_ocr)
add_executable(make_ocr_fixtures tools/samples/make_ocr_fixtures.cpp)
target_link_libraries(make_ocr_fixtures PRIVATE PkgConfig::CAIRO)

kv_add_test(NAME test_ocr
  SOURCES tests/recognition/test_ocr_steps.cpp tests/recognition/test_ocr_engine.cpp
  LIBS kv_ocr)
target_compile_definitions(test_ocr PRIVATE KV_MAKE_OCR_FIXTURES="$<TARGET_FILE:make_ocr_fixtures>")
add_dependencies(test_ocr make_ocr_fixtures)

if(TARGET benchmark::benchmark)
  add_executable(bench_ocr tests/bench/bench_ocr.cpp)
  target_link_libraries(bench_ocr PRIVATE kv_ocr benchmark::benchmark)
  target_compile_definitions(bench_ocr PRIVATE KV_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared"
    KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
