# Tests of the limits-and-fits lookup, the frame reader and the general tolerances.
kv_add_test(NAME test_grammar_tables
  SOURCES tests/grammar_tables/test_fits.cpp tests/grammar_tables/test_gdt.cpp tests/grammar_tables/test_tolerance.cpp
          tests/grammar_tables/test_tolerance_notes.cpp
  LIBS kv_grammar)
