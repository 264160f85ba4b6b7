# Technical requirements and gauges.
add_library(kv_techreq STATIC src/domain/techreq.cpp src/domain/gauges.cpp)
target_link_libraries(kv_techreq PUBLIC kv_grammar kv_core)

kv_add_test(NAME test_techreq
  SOURCES tests/techreq/test_rules.cpp tests/techreq/test_limits.cpp
          tests/techreq/test_classify.cpp tests/techreq/test_gauges.cpp
          tests/techreq/test_config_files.cpp
  LIBS kv_techreq)
