# Tests of the limits-and-fits lookup, the frame reader and the general tolerances.
file(GLOB KV_GRAMMAR_TABLES_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/grammar_tables/*.cpp)
kv_add_test(NAME test_grammar_tables SOURCES ${KV_GRAMMAR_TABLES_TESTS} LIBS kv_grammar)
