# Drawing page access: the page model, reading, rendering and writing PDF pages, picture files.
add_library(kv_pdfio STATIC
  src/pdfio_source.cpp src/pdfio_segments.cpp src/pdfio_read.cpp src/pdfio_render.cpp
  src/pdfio_write.cpp src/pdfio_overlay.cpp
  src/platform/pdfium_doc.cpp src/platform/image_vips.cpp)
target_link_libraries(kv_pdfio PUBLIC kv_core kv_pdfium PkgConfig::VIPS PkgConfig::QPDF)
target_compile_definitions(kv_pdfio PRIVATE POINTERHOLDER_TRANSITION=4)

kv_add_test(NAME test_pdfio
  SOURCES tests/pdfio/test_model.cpp tests/pdfio/test_read.cpp tests/pdfio/test_render.cpp
          tests/pdfio/test_images.cpp tests/pdfio/test_overlay.cpp tests/pdfio/test_drawings.cpp
          tests/pdfio/fixtures.cpp
  LIBS kv_pdfio PkgConfig::CAIRO)
target_compile_definitions(test_pdfio PRIVATE POINTERHOLDER_TRANSITION=4)
