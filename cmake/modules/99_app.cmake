# The program.
add_executable(velqor src/main.cpp)
target_link_libraries(velqor PRIVATE kv_core)
install(TARGETS velqor DESTINATION .)
install(DIRECTORY config/ DESTINATION config)
install(DIRECTORY web/ DESTINATION web OPTIONAL)
install(CODE "file(WRITE \"\${CMAKE_INSTALL_PREFIX}/packaged\" \"\")")
