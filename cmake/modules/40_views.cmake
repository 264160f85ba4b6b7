# Views and title block: view splitting, reading order, title-block reading.
add_library(kv_views STATIC src/extract/views.cpp src/extract/titleblock.cpp)
target_link_libraries(kv_views PUBLIC kv_runs kv_core)

# The real-drawing cases read their pages through the page model.
kv_add_test(NAME test_views
  SOURCES tests/views/test_views.cpp tests/views/test_titleblock.cpp tests/views/test_views_drawings.cpp
  LIBS kv_views kv_pdfio)
