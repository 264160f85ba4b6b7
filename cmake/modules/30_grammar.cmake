# Dimension grammar and tolerances: dimension texts, limits and fits, geometric tolerance
# frames and general tolerances, one static library.
add_library(kv_grammar STATIC
  src/grammar/dimparse.cpp src/grammar/fits.cpp src/grammar/gdt.cpp src/grammar/tolerance.cpp
  src/grammar/tolerance_notes.cpp)
target_link_libraries(kv_grammar PUBLIC kv_core)
# Tests of the dimension-text grammar.
kv_add_test(NAME test_dimparse
  SOURCES tests/dimparse/test_parse.cpp tests/dimparse/test_record.cpp tests/dimparse/test_text.cpp
  LIBS kv_grammar)
