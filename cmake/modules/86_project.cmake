# Project store: project folders by content digest, the folder lock, the plan file with its
# backup and recovery.
add_library(kv_project STATIC src/project/store.cpp src/project/file.cpp src/project/pages.cpp)
target_link_libraries(kv_project PUBLIC kv_plan kv_core)

# Development tool (not installed): hold a folder, load one, or save in a loop.
add_executable(project_probe tools/project_probe/project_probe.cpp)
target_link_libraries(project_probe PRIVATE kv_project)
target_include_directories(project_probe PRIVATE ${CMAKE_SOURCE_DIR})

kv_add_test(NAME test_project
  SOURCES tests/project/test_store.cpp tests/project/test_plan_file.cpp tests/project/test_pages.cpp
  LIBS kv_project)
if(TARGET test_project)
  target_include_directories(test_project PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(test_project PRIVATE KV_PROJECT_PROBE="$<TARGET_FILE:project_probe>")
  add_dependencies(test_project project_probe)
endif()

# A thousand saves cut off by SIGKILL at random moments.
kv_add_test(NAME test_project_kill SOURCES tests/project/test_kill.cpp LIBS kv_project)
if(TARGET test_project_kill)
  target_include_directories(test_project_kill PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(test_project_kill PRIVATE KV_PROJECT_PROBE="$<TARGET_FILE:project_probe>")
  add_dependencies(test_project_kill project_probe)
endif()

# Python's own reader and writer agree with the golden plan file byte for byte.
add_test(NAME plan_file_golden_python
  COMMAND /usr/bin/python3 -c
    "import json,sys;b=open(sys.argv[1],'rb').read();assert b[:1]==b'{' and b[-1:]!=b'\\n';assert json.dumps(json.loads(b.decode()),ensure_ascii=False,indent=1).replace('\\n','\\r\\n').encode()==b"
    ${CMAKE_SOURCE_DIR}/tests/project/golden_plan.json)

if(TARGET benchmark::benchmark)
  add_executable(bench_project tests/bench/bench_project.cpp)
  target_link_libraries(bench_project PRIVATE kv_project benchmark::benchmark)
  target_include_directories(bench_project PRIVATE ${CMAKE_SOURCE_DIR})
endif()
