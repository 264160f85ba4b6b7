// The suite's temporary folder, and the shared PDF fixture builder under the suite's names.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../support/pdf_fixtures.hpp"

namespace dimtest {

inline std::filesystem::path tmp_dir() {
    const char* env = std::getenv("KV_TEST_TMP");
    std::filesystem::path p = env ? env : std::filesystem::temp_directory_path() / "kv_dimensions_tests";
    p /= "dimensions_" + std::to_string(::getpid());
    std::filesystem::create_directories(p);
    return p;
}

using Pdf = kvtest::CairoPdf;

// Writes `src` to `dst` with every page turned by `degrees`.
inline void rotated_copy(const std::filesystem::path& src, const std::filesystem::path& dst, int degrees) {
    kvtest::rotated_copy(src.string(), dst.string(), degrees);
}

}  // namespace dimtest
