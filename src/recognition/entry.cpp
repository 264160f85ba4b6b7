// The recognition module's entry (libkv_recognition.so). The module carries OpenCV, ONNX
// Runtime and the stateless helpers it needs; the functions that keep the run's state are
// defined here over the services the program hands in, so that configuration, log and frame
// test are the program's own.
#include "recognition/entry.hpp"
#include "core/applog.hpp"
#include "core/config.hpp"
#include "extract/regions.hpp"
#include "recognition/picture.hpp"

namespace {
const kv::scan::detail::Host* g_host = nullptr;
}  // namespace

namespace kv::config {

const std::filesystem::path& CONFIG_DIR() { return g_host->config_dir(); }
const Record& load(std::string_view name) { return g_host->config_load(name); }
std::uint64_t generation() { return g_host->config_generation(); }

}  // namespace kv::config

namespace kv::applog {

std::string to_arg(double v) { return g_host->number_arg(v); }

void Logger::log(int level, std::string templ, std::vector<std::string> args, std::exception_ptr exc) const {
    g_host->log(name_, level, std::move(templ), std::move(args), std::move(exc));
}

Logger get_logger(std::string name) { return Logger(std::move(name)); }

}  // namespace kv::applog

namespace kv::regions {

bool is_frame(const kv::pdfio::Segment& s, double w, double h) { return g_host->is_frame(s, w, h); }

}  // namespace kv::regions

extern "C" __attribute__((visibility("default"))) const kv::scan::detail::Table* kv_recognition_table(
    const kv::scan::detail::Host* host) {
    namespace d = kv::scan::detail;
    static const d::Table table{d::TABLE_VERSION, &kv::scan::picture::straighten, &kv::scan::picture::read_page,
                                &kv::scan::picture::read_region};
    if (!host || host->version != d::TABLE_VERSION) return nullptr;
    g_host = host;
    return &table;
}
