# Drawing page access: the page model, reading, rendering and writing PDF pages, picture files.
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp)
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)

# qpdf from its static archive, with the GnuTLS functions it calls defined in
# src/platform/pdf/gnutls_lazy.cpp, which opens GnuTLS on the first call: programs start without
# the qpdf and GnuTLS stacks (about half of their start-up), and only encrypted PDFs and
# written file identifiers load GnuTLS. Everything that uses qpdf links `kv_qpdf`.
find_library(KV_QPDF_ARCHIVE NAMES libqpdf.a REQUIRED)
find_package(JPEG REQUIRED)
find_package(ZLIB REQUIRED)
add_library(kv_gnutls_lazy STATIC src/platform/pdf/gnutls_lazy.cpp)
target_link_libraries(kv_gnutls_lazy PRIVATE ${CMAKE_DL_LIBS})
add_library(kv_qpdf INTERFACE)
target_include_directories(kv_qpdf INTERFACE ${QPDF_INCLUDE_DIRS})
target_link_libraries(kv_qpdf INTERFACE "$<LINK_GROUP:RESCAN,${KV_QPDF_ARCHIVE},kv_gnutls_lazy>"
  JPEG::JPEG ZLIB::ZLIB ${CMAKE_DL_LIBS})

# PDFium: the prebuilt shared library only; the project declares the functions it calls.
set(KV_PDFIUM_LIB "${KV_THIRD_PARTY}/pdfium/lib/libpdfium.so")
if(NOT EXISTS "${KV_PDFIUM_LIB}")
  message(FATAL_ERROR "libpdfium.so is missing: run tools/setup.sh first")
endif()
add_library(kv_pdfium SHARED IMPORTED GLOBAL)
set_target_properties(kv_pdfium PROPERTIES IMPORTED_LOCATION "${KV_PDFIUM_LIB}" IMPORTED_NO_SONAME TRUE)
list(APPEND CMAKE_BUILD_RPATH "${KV_THIRD_PARTY}/pdfium/lib")

add_library(kv_pdfio STATIC
  src/pdfio/source.cpp src/pdfio/segments.cpp src/pdfio/read.cpp src/pdfio/render.cpp
  src/pdfio/write.cpp src/pdfio/overlay.cpp src/pdfio/scan.cpp
  src/platform/pdf/pdfium_doc.cpp src/platform/pdf/page_tree.cpp src/platform/image/load.cpp src/platform/image/check.cpp)
target_link_libraries(kv_pdfio PUBLIC kv_core kv_pdfium kv_qpdf ${CMAKE_DL_LIBS})

# The picture stack (libvips and the libraries behind it) in a module of its own, opened on the
# first picture call: the text road does not load it. It exports only its function table.
add_library(kv_imageio MODULE src/platform/image/vips.cpp src/platform/image/check.cpp src/util/errors.cpp)
target_include_directories(kv_imageio PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(kv_imageio PRIVATE PkgConfig::VIPS)
target_link_options(kv_imageio PRIVATE -Wl,--no-undefined)
set_target_properties(kv_imageio PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
add_dependencies(kv_pdfio kv_imageio)
install(TARGETS kv_imageio LIBRARY DESTINATION _internal/lib)
target_compile_definitions(kv_pdfio PRIVATE POINTERHOLDER_TRANSITION=4)

# The tests' PDF fixture builder (qpdf pages, cairo drawings), shared by every suite.
add_library(kv_test_pdf STATIC tests/support/pdf_fixtures.cpp)
target_link_libraries(kv_test_pdf PUBLIC kv_qpdf PkgConfig::CAIRO)
target_compile_definitions(kv_test_pdf PRIVATE POINTERHOLDER_TRANSITION=4)

kv_add_test(NAME test_pdfio
  SOURCES tests/pdfio/test_model.cpp tests/pdfio/test_read.cpp tests/pdfio/test_render.cpp
          tests/pdfio/test_images.cpp tests/pdfio/test_overlay.cpp tests/pdfio/test_drawings.cpp
          tests/pdfio/fixtures.cpp
  LIBS kv_pdfio kv_test_pdf PkgConfig::VIPS)
target_compile_definitions(test_pdfio PRIVATE POINTERHOLDER_TRANSITION=4)
