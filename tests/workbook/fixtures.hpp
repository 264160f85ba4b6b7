// Workbook fixtures of the tests: written once per test process by tools/make_xlsx_fixtures.py
// (Python's zipfile and literal XML) into a private temporary folder.
#pragma once
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace kvtest {

// How long a test lets LibreOffice run: far above the program's own limit, which a loaded
// machine may exceed with a correct build (the program's limit is its own tests' business).
inline constexpr std::chrono::minutes SOFFICE_LIMIT{20};

inline std::filesystem::path private_tmp(const std::string& tag) {
    const char* env = std::getenv("KV_TEST_TMP");
    std::filesystem::path base = env && *env ? std::filesystem::path(env) : std::filesystem::temp_directory_path();
    std::filesystem::path p = base / (tag + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
}

// The fixtures are written once per build and generator version: into a folder named by the
// generator's content, made under a temporary name and renamed into place, so that parallel
// test processes share one complete set.
inline const std::filesystem::path& xlsx_fixtures() {
    static const std::filesystem::path dir = [] {
        const std::string script = KV_SOURCE_DIR "/tools/make_xlsx_fixtures.py";
        std::ifstream in(script, std::ios::binary);
        std::string body((std::istreambuf_iterator<char>(in)), {});
        const char* env = std::getenv("KV_TEST_TMP");
        std::filesystem::path base = env && *env ? std::filesystem::path(env) : std::filesystem::temp_directory_path();
        std::filesystem::path d = base / ("xlsx-fixtures-" + std::to_string(std::hash<std::string>{}(body)));
        if (std::filesystem::exists(d / ".done")) return d;
        std::filesystem::path tmp = base / ("xlsx-fixtures-tmp-" + std::to_string(::getpid()));
        std::filesystem::remove_all(tmp);
        std::string cmd = "/usr/bin/python3 '" + script + "' '" + tmp.string() + "'";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("fixture generator failed");
        std::ofstream(tmp / ".done") << "ok";
        std::error_code ec;
        std::filesystem::rename(tmp, d, ec);
        if (ec) std::filesystem::remove_all(tmp);  // another process was first
        return d;
    }();
    return dir;
}

// Points LOCALAPPDATA at a private folder of this test process (before anything asks for
// the data folder) and gives that folder.
inline const std::filesystem::path& private_data_root() {
    static const std::filesystem::path p = [] {
        std::filesystem::path d = private_tmp("data");
        ::setenv("LOCALAPPDATA", d.c_str(), 1);
        return d;
    }();
    return p;
}

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

}  // namespace kvtest
