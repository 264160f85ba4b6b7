# Generator of the project's own sample drawings (a development tool, not installed).
add_executable(make_samples tools/samples/make_samples.cpp tools/samples/gb_family.cpp)
target_link_libraries(make_samples PRIVATE PkgConfig::CAIRO)

# The GB drawing family the golden test reads, written into the build folder with its answer keys.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/samples/stamp
    COMMAND make_samples ${CMAKE_BINARY_DIR}/samples
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/samples/stamp
    DEPENDS make_samples
    COMMENT "Writing the sample drawings")
add_custom_target(sample_drawings ALL DEPENDS ${CMAKE_BINARY_DIR}/samples/stamp)
add_dependencies(test_golden sample_drawings)
