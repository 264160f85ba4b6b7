# Dimension grammar and tolerances: dimension texts, limits and fits, geometric tolerance
# frames and general tolerances, one static library.
file(GLOB KV_GRAMMAR_SRC CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/domain/dimparse*.cpp
  ${CMAKE_SOURCE_DIR}/src/domain/fits*.cpp
  ${CMAKE_SOURCE_DIR}/src/domain/gdt*.cpp
  ${CMAKE_SOURCE_DIR}/src/domain/tolerance*.cpp)
add_library(kv_grammar STATIC ${KV_GRAMMAR_SRC})
target_link_libraries(kv_grammar PUBLIC kv_core)
# Tests of the dimension-text grammar.
file(GLOB KV_DIMPARSE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/dimparse/*.cpp)
kv_add_test(NAME test_dimparse SOURCES ${KV_DIMPARSE_TESTS} LIBS kv_grammar)
