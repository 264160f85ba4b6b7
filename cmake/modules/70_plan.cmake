# Inspection plan: plan records, building the plan, general tolerance and gauges,
# numbering, balloon zones, duplicate hints, plan-file JSON form.
set(KV_PLAN_SRC
  src/domain/plan_model.cpp src/domain/plan_tolerance.cpp src/domain/plan_numbering.cpp
  src/domain/plan_zones.cpp src/domain/plan_duplicates.cpp src/domain/plan_json.cpp
  src/domain/plan_build.cpp)
set(KV_PLAN_TESTS
  tests/plan/test_model.cpp tests/plan/test_tolerance.cpp tests/plan/test_numbering.cpp
  tests/plan/test_zones.cpp tests/plan/test_duplicates.cpp tests/plan/test_json.cpp
  tests/plan/test_build.cpp tests/plan/test_drawing.cpp)
add_library(kv_plan STATIC ${KV_PLAN_SRC})
target_link_libraries(kv_plan PUBLIC kv_dimensions kv_techreq kv_grammar kv_views kv_runs kv_core)

kv_add_test(NAME test_plan SOURCES ${KV_PLAN_TESTS} LIBS kv_plan)
