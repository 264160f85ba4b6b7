// Workbook fixtures of the tests: written once per test process by tools/make_xlsx_fixtures.py
// (Python's zipfile and literal XML) into a private temporary folder.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace kvtest {

inline std::filesystem::path private_tmp(const std::string& tag) {
    const char* env = std::getenv("KV_TEST_TMP");
    std::filesystem::path base = env && *env ? std::filesystem::path(env) : std::filesystem::temp_directory_path();
    std::filesystem::path p = base / (tag + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
}

inline const std::filesystem::path& xlsx_fixtures() {
    static const std::filesystem::path dir = [] {
        std::filesystem::path d = private_tmp("xlsx-fixtures");
        std::string cmd = "/usr/bin/python3 '" KV_SOURCE_DIR "/tools/make_xlsx_fixtures.py' '" + d.string() + "'";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("fixture generator failed");
        return d;
    }();
    return dir;
}

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

}  // namespace kvtest
