# Dimension extraction: page kinds, the page pipeline, candidate runs, frame cells, stacked
# deviations and the checks on recognised text.
file(GLOB KV_DIMENSIONS_SRC CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/extract/dimensions*.cpp)
add_library(kv_dimensions STATIC ${KV_DIMENSIONS_SRC})
target_link_libraries(kv_dimensions PUBLIC kv_views kv_runs kv_grammar kv_pdfio kv_core)

file(GLOB KV_DIMENSIONS_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/dimensions/*.cpp)
kv_add_test(NAME test_dimensions SOURCES ${KV_DIMENSIONS_TESTS} LIBS kv_dimensions kv_test_pdf)
