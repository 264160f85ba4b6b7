# Desktop window and single instance: the single-instance guard and hand-off, the window's
# geometry, the hand-off queue.
add_library(kv_window STATIC
  src/platform/os/signal_posix.cpp src/instance/instance.cpp src/instance/winframe.cpp src/app/handoff.cpp)
target_link_libraries(kv_window PUBLIC kv_core kv_project)

# A second process for the single-instance tests: holds the guard and prints what it is
# handed, or hands a document over.
add_executable(instance_peer tests/window/instance_peer.cpp)
target_link_libraries(instance_peer PRIVATE kv_window)


# The window on GTK 3 + WebKitGTK 4.1: a module of its own, loaded by the desktop run only.
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
add_library(kv_window_gtk MODULE src/platform/window/gtk.cpp)
target_include_directories(kv_window_gtk PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(kv_window_gtk PRIVATE PkgConfig::WEBKITGTK)
set_target_properties(kv_window_gtk PROPERTIES PREFIX "lib" OUTPUT_NAME kv_window_gtk CXX_VISIBILITY_PRESET hidden
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
install(TARGETS kv_window_gtk LIBRARY DESTINATION _internal/lib)

add_library(kv_window_app STATIC src/app/window.cpp src/app/desktop.cpp src/platform/window/host_load.cpp)
target_link_libraries(kv_window_app PUBLIC kv_window ${CMAKE_DL_LIBS})

add_executable(window_probe tests/window/window_probe.cpp)
target_link_libraries(window_probe PRIVATE kv_window_app)
add_dependencies(window_probe kv_window_gtk)

kv_add_test(NAME test_window_gtk SOURCES tests/window/test_window_gtk.cpp LIBS kv_core)
if(TARGET test_window_gtk)
  target_compile_definitions(test_window_gtk PRIVATE KV_WINDOW_PROBE="$<TARGET_FILE:window_probe>"
    KV_VELQOR="$<TARGET_FILE:velqor>")
  add_dependencies(test_window_gtk window_probe velqor)
endif()

kv_add_test(NAME test_window
  SOURCES tests/window/test_winframe.cpp tests/window/test_instance.cpp tests/window/test_handoff.cpp
          tests/window/test_desktop_window.cpp tests/window/test_desktop_run.cpp
  LIBS kv_window_app)
if(TARGET test_window)
  target_compile_definitions(test_window PRIVATE KV_INSTANCE_PEER="$<TARGET_FILE:instance_peer>")
  add_dependencies(test_window instance_peer)
endif()

# A drag source for the drop tests.
add_executable(drag_source tests/window/drag_source.cpp)
target_link_libraries(drag_source PRIVATE PkgConfig::WEBKITGTK)
if(TARGET test_window_gtk)
  target_compile_definitions(test_window_gtk PRIVATE KV_DRAG_SOURCE="$<TARGET_FILE:drag_source>")
  add_dependencies(test_window_gtk drag_source)
endif()
