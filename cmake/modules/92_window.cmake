# Desktop window and single instance: the single-instance guard and hand-off, the window's
# geometry, the hand-off queue.
add_library(kv_window STATIC
  src/platform/signal_posix.cpp src/instance.cpp src/winframe.cpp src/app/handoff.cpp)
target_link_libraries(kv_window PUBLIC kv_core kv_project)

# A second process for the single-instance tests: holds the guard and prints what it is
# handed, or hands a document over.
add_executable(instance_peer tests/window/instance_peer.cpp)
target_link_libraries(instance_peer PRIVATE kv_window)

kv_add_test(NAME test_window
  SOURCES tests/window/test_winframe.cpp tests/window/test_instance.cpp tests/window/test_handoff.cpp
  LIBS kv_window)
if(TARGET test_window)
  target_compile_definitions(test_window PRIVATE KV_INSTANCE_PEER="$<TARGET_FILE:instance_peer>")
  add_dependencies(test_window instance_peer)
endif()
