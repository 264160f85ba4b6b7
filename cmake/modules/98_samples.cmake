# Generator of the project's own sample drawings (a development tool, not installed).
add_executable(make_samples tools/samples/make_samples.cpp)
target_link_libraries(make_samples PRIVATE PkgConfig::CAIRO)
