// Fixtures shared by the session suites: a private data folder for the process, file helpers
// and per-test copies of the sample drawing.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kv::session::testing {

// The data folder of this process, set before anything computes it.
inline const bool kDataDir = [] {
    const char* base = std::getenv("KV_TEST_TMP");
    std::filesystem::path d = std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
                              ("session_data_" + std::to_string(::getpid()));
    ::setenv("LOCALAPPDATA", d.c_str(), 1);
    return true;
}();

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
inline void put(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

inline std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// A copy of the sample drawing whose bytes are this test's own (a comment after the end), so
// that every test has a project folder of its own.
inline std::filesystem::path drawing_copy(const std::filesystem::path& dir, const std::string& name = "传动轴.pdf") {
    std::string bytes = slurp(std::filesystem::path(KV_SOURCE_DIR) / "data/drawings/传动轴.pdf");
    put(dir / name, bytes + "\n% " + test_name() + "\n");
    return dir / name;
}

}  // namespace kv::session::testing
