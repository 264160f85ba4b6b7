# The program: build/velqor, installed as "Velqor".
add_executable(velqor src/main.cpp)
target_link_libraries(velqor PRIVATE kv_app kv_update)
# The window module is opened by the desktop run from beside the program.
add_dependencies(velqor kv_window_gtk)

# Packaged layout (cmake --install): the program "Velqor" and "_internal" beside it, holding
# config/, web/, the models, the bundled libraries (lib/, the program's run path) and the
# marker "packaged". An update swaps exactly these two.
set_target_properties(velqor PROPERTIES INSTALL_RPATH "$ORIGIN/_internal/lib")
install(TARGETS velqor DESTINATION .)
install(CODE "file(RENAME \"\${CMAKE_INSTALL_PREFIX}/velqor\" \"\${CMAKE_INSTALL_PREFIX}/Velqor\")")
install(DIRECTORY config/ DESTINATION _internal/config)
install(DIRECTORY web/ DESTINATION _internal/web OPTIONAL)
install(FILES "${KV_PDFIUM_LIB}" DESTINATION _internal/lib)
if(EXISTS "${KV_ORT_DIR}/lib/libonnxruntime.so")
  install(FILES "${KV_ORT_DIR}/lib/libonnxruntime.so" DESTINATION _internal/lib RENAME libonnxruntime.so.1)
endif()
install(DIRECTORY "${KV_THIRD_PARTY}/models/" DESTINATION _internal/third_party/models OPTIONAL)
install(CODE "file(WRITE \"\${CMAKE_INSTALL_PREFIX}/_internal/packaged\" \"\")")
