# CAD drawing conversion: the own DXF reader (src/platform/dxf) and PDF canvas (src/platform/pdf),
# the conversion in src/cadio, the `cad_to_pdf` tool and the DXF fixture writer.
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz harfbuzz-subset)
add_library(kv_cad STATIC
  src/platform/dxf/read.cpp src/platform/dxf/model.cpp src/platform/dxf/geom.cpp
  src/platform/dxf/expand.cpp src/platform/dxf/dim.cpp src/platform/dxf/text.cpp
  src/platform/pdf/canvas.cpp src/platform/pdf/fonts.cpp src/platform/pdf/fonts_cmap.cpp
  src/cadio/entry.cpp src/cadio/walk.cpp src/cadio/strokes.cpp src/cadio/text.cpp src/cadio/fonts.cpp
  src/cadio/place.cpp
  src/cadio/page.cpp)
target_link_libraries(kv_cad PUBLIC kv_core kv_qpdf)
target_compile_definitions(kv_cad PRIVATE POINTERHOLDER_TRANSITION=4)

# TrueType fonts (FreeType, hb-subset) in a module of their own, opened on the first TrueType
# font (src/platform/pdf/fonts.cpp): programs that never embed one do not load them.
# The module makes no PDF objects (the canvas makes them from its subsets), so it links no PDF
# library: the program's own qpdf is linked in statically and is not the module's to share.
add_library(kv_fonts MODULE src/platform/pdf/fonts_truetype.cpp src/util/errors.cpp)
target_include_directories(kv_fonts PRIVATE ${CMAKE_SOURCE_DIR}/src ${QPDF_INCLUDE_DIRS})
target_link_libraries(kv_fonts PRIVATE PkgConfig::FREETYPE PkgConfig::HARFBUZZ)
target_compile_definitions(kv_fonts PRIVATE POINTERHOLDER_TRANSITION=4)
target_link_options(kv_fonts PRIVATE -Wl,--no-undefined)
set_target_properties(kv_fonts PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
install(TARGETS kv_fonts LIBRARY DESTINATION _internal/lib)
add_dependencies(kv_cad kv_fonts)

add_executable(cad_to_pdf tools/cad_to_pdf/cad_to_pdf.cpp)
target_link_libraries(cad_to_pdf PRIVATE kv_cad)

add_library(kv_dxf_writer STATIC tests/cadio/dxf_writer.cpp tests/cadio/fixtures.cpp)
target_link_libraries(kv_dxf_writer PUBLIC kv_cad)
add_executable(make_dxf_fixtures tests/cadio/make_dxf_fixtures.cpp)
target_link_libraries(make_dxf_fixtures PRIVATE kv_dxf_writer)

kv_add_test(NAME test_cadio
  SOURCES tests/cadio/test_dxf_reader.cpp tests/cadio/test_convert.cpp tests/cadio/test_walk.cpp
          tests/cadio/test_page.cpp tests/cadio/test_drawings.cpp tests/cadio/test_text.cpp
  LIBS kv_dxf_writer kv_cad kv_pdfio)

# The converted drawings through the drawing-to-plan flow.
kv_add_test(NAME test_cadio_plans
  SOURCES tests/cadio/test_plans.cpp
  LIBS kv_dxf_writer kv_cad kv_balloons)
target_include_directories(test_cadio_plans PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests/cadio)
target_include_directories(test_cadio PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests/cadio)
# A conversion with its log on standard error, run by the tests from a folder without the
# font module.
add_executable(fonts_probe tests/cadio/fonts_probe.cpp)
target_include_directories(fonts_probe PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(fonts_probe PRIVATE kv_cad)
target_compile_definitions(test_cadio PRIVATE POINTERHOLDER_TRANSITION=4
  KV_MAKE_DXF_FIXTURES="$<TARGET_FILE:make_dxf_fixtures>" KV_FONTS_PROBE="$<TARGET_FILE:fonts_probe>")
add_dependencies(test_cadio make_dxf_fixtures fonts_probe)

if(TARGET benchmark::benchmark)
  add_executable(bench_cad_to_pdf tests/bench/bench_cad_to_pdf.cpp)
  target_link_libraries(bench_cad_to_pdf PRIVATE kv_cad benchmark::benchmark)
  target_compile_definitions(bench_cad_to_pdf PRIVATE KV_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared")
endif()
