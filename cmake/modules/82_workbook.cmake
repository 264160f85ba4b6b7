# The workbook layer (XLSX packages on libzip + pugixml), the process starter, the conversion
# of old .xls workbooks, and what a template's workbook shows: cell texts, the grid snapshot,
# the conversion cache and the round-trip warnings.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
add_library(kv_workbook STATIC
  src/platform/xlsx/zip_package.cpp src/platform/xlsx/xlsx.cpp src/platform/os/process_posix.cpp
  src/officeio/officeio.cpp src/export/template_cells.cpp src/export/template_files.cpp)
target_link_libraries(kv_workbook PUBLIC kv_core PkgConfig::LIBZIP PkgConfig::PUGIXML)

kv_add_test(NAME test_workbook
  SOURCES tests/workbook/test_xlsx.cpp tests/workbook/test_cells.cpp tests/workbook/test_process.cpp
          tests/workbook/test_officeio.cpp tests/workbook/test_oracles.cpp
  LIBS kv_workbook
  TIMEOUT 1800)  # LibreOffice on a loaded machine: see SOFFICE_LIMIT

if(TARGET benchmark::benchmark)
  add_executable(bench_workbook tests/bench/bench_workbook.cpp)
  target_link_libraries(bench_workbook PRIVATE kv_workbook benchmark::benchmark)
  target_compile_definitions(bench_workbook PRIVATE KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
