# Views and title block: view splitting, reading order, title-block reading.
add_library(kv_views STATIC src/extract/views.cpp src/extract/titleblock.cpp)
target_link_libraries(kv_views PUBLIC kv_runs kv_core)

kv_add_test(NAME test_views
  SOURCES tests/views/test_views.cpp tests/views/test_titleblock.cpp
  LIBS kv_views)
