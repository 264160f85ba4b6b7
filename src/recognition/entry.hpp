// The recognition module's entry point, shared by the module (libkv_recognition.so, built from
// picture.cpp, the text recognition files and entry.cpp) and the loader in scan.cpp
// that opens it on first use. The program hands the module the services that keep the run's
// state (configuration, log, drawing frame test), so the module shares them instead of keeping
// copies of its own.
#pragma once
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config.hpp"
#include "recognition/scan.hpp"
#include "util/errors.hpp"

namespace kv::scan::detail {

// A setting of the ocr configuration that must be a number above 0; a clear error otherwise.
inline double ocr_positive(const char* key) {
    const double v = kv::config::number(kv::config::load("ocr"), key, "ocr");
    if (!std::isfinite(v) || v <= 0) throw kv::ValueError(std::string("配置 ocr 的 ") + key + " 必须是大于 0 的数");
    return v;
}

// The loader refuses a module whose tables are of another version.
inline constexpr int TABLE_VERSION = 2;
inline constexpr const char* MODULE_FILE = "libkv_recognition.so";
inline constexpr const char* TABLE_SYMBOL = "kv_recognition_table";

// The program's services, with the meaning of the functions of the same names.
struct Host {
    int version = TABLE_VERSION;
    const kv::config::Record& (*config_load)(std::string_view name) = nullptr;
    const std::filesystem::path& (*config_dir)() = nullptr;
    std::uint64_t (*config_generation)() = nullptr;
    // applog: Logger(logger).log(level, templ, args, exc), and to_arg for a number.
    void (*log)(const std::string& logger, int level, std::string templ, std::vector<std::string> args,
                std::exception_ptr exc) = nullptr;
    std::string (*number_arg)(double v) = nullptr;
    bool (*is_frame)(const kv::pdfio::Segment& s, double width, double height) = nullptr;
};

// The module's functions, with the meaning of those of kv::scan::picture.
struct Table {
    int version = TABLE_VERSION;
    Straightened (*straighten)(Image img, std::optional<int> force_turn, double force_skew) = nullptr;
    kv::pdfio::PageData (*read_page)(const Image& img, PaperSize size,
                                     const kv::progress::Progress& progress) = nullptr;
    std::vector<kv::pdfio::Char> (*read_region)(const Image& pic, double px_per_pt,
                                                std::pair<double, double> offset) = nullptr;
};

// The module's entry: takes the program's services (kept for the life of the process) and
// returns its table; null when the services are of another version.
using TableFn = const Table* (*)(const Host* host);

}  // namespace kv::scan::detail
