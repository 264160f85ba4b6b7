/*
 * Supplies tests with throwaway files and command output. tmp_path names a place in a folder of
 * this process, and the two PDF builders have kvtest write there and hand back the path. File
 * contents pass as raw bytes in strings, so zero bytes survive, and run collects a command's
 * output until its pipe closes.
 */
#include "fixtures.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace kv::pdfio::testing {

std::string tmp_path(const std::string& name) {
    const char* env = std::getenv("KV_TEST_TMP");
    std::filesystem::path dir = env && *env ? env : std::filesystem::temp_directory_path() / "kv_pdfio_tests";
    // The process id keeps test programs that run at the same time out of each other's files.
    dir /= "pdfio_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

std::string make_pdf(const std::string& name, const std::vector<PageSpec>& pages) {
    const std::string path = tmp_path(name);
    kvtest::write_pdf(path, pages);
    return path;
}

std::string cairo_pdf(const std::string& name, double w, double h, const std::function<void(cairo_t*)>& draw) {
    const std::string path = tmp_path(name);
    kvtest::draw_pdf(path, w, h, draw);
    return path;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
}

std::string run(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = ::pclose(p);
    // This is the wait status of pclose, not the plain exit code: on Linux an exit with 1 arrives
    // as 256.
    if (status) *status = rc;
    return out;
}

}  // namespace kv::pdfio::testing
