// Helpers of the CAD conversion tests: a private temporary folder, fixtures on disk, a
// conversion that keeps the collector, and running outside programs.
#pragma once
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cadio/cadio_internal.hpp"
#include "dxf_writer.hpp"

namespace kv::cadtest {

inline std::filesystem::path tmp_dir() {
    const char* env = std::getenv("KV_TEST_TMP");
    std::filesystem::path dir = env && *env ? env : std::filesystem::temp_directory_path() / "kv_cad_tests";
    dir /= "cad_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::filesystem::path save(const kv::dxftest::Writer& w, const std::string& name) {
    auto p = tmp_dir() / name;
    w.save(p);
    return p;
}

// Reads the writer's document and walks its model space.
inline kv::cadio::detail::Collector walk(const kv::dxftest::Writer& w) {
    const std::string bytes = w.text();
    auto doc = kv::dxf::read_bytes(bytes, false, nullptr);
    kv::cadio::detail::Collector c(doc);
    c.walk(doc->modelspace);
    return c;
}

struct RunResult {
    int status = -1;
    std::string out;
};

// Runs a fixed command line of the test's own making; stdout and stderr together.
inline RunResult run(const std::string& cmd) {
    RunResult r;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline std::string quote(const std::filesystem::path& p) {
    std::string s = "'";
    for (char c : p.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return s + "'";
}

}  // namespace kv::cadtest
