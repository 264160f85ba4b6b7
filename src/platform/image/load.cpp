// Picture files and encoders through the picture module. libvips and the hundred libraries
// behind it live in libkv_imageio.so, opened on the first call of one of these functions, so
// that a program reading text PDFs never loads them. The module is looked for beside the
// executable, then in "_internal/lib" beside it (the packaged layout).
//
// Failures: when the module or a library it needs is missing, every call raises kv::Error
// with a message for people that names the module and the loader's reason; nothing crashes.
#include <string>

#include "core/applog.hpp"
#include "platform/image/vips_internal.hpp"
#include "platform/os/module_open.hpp"
#include "util/errors.hpp"

namespace kv::imageio {

namespace {

const detail::Table& table() {
    static const auto loaded = kv::platform::open_table<detail::Table>(
        detail::MODULE_FILE, detail::TABLE_SYMBOL, detail::TABLE_VERSION, "图像处理组件",
        [](void* entry) { return reinterpret_cast<detail::TableFn>(entry)(); });
    if (!loaded.table) throw kv::Error(loaded.error);
    return *loaded.table;
}

// Runs a call of the module; a failure's message for people passes on, the image library's
// own words for it go to the log.
template <class F>
auto logged(F&& call) -> decltype(call(table())) {
    const detail::Table& t = table();
    try {
        return call(t);
    } catch (const std::exception& e) {
        const std::string words = t.last_detail ? t.last_detail() : "";
        if (!words.empty()) kv::applog::get_logger("src.platform.image").warning("%s：%s", e.what(), words);
        throw;
    }
}

}  // namespace

void for_each_frame(const std::filesystem::path& src, const FrameFn& each) {
    logged([&](const detail::Table& t) { t.for_each_frame(src, each); });
}

std::vector<std::pair<Image, PaperSize>> load_file(const std::filesystem::path& src) {
    std::vector<std::pair<Image, PaperSize>> out;
    for_each_frame(src, [&](PictureFrame&& f) {
        out.emplace_back(std::move(f.image), f.size);
        return true;
    });
    return out;
}

void save_file(const kv::pdfio::Image& img, const std::filesystem::path& out) {
    logged([&](const detail::Table& t) { t.save_file(img, out); });
}

std::vector<uint8_t> png_bytes(const kv::pdfio::Image& img, int compression) {
    return logged([&](const detail::Table& t) { return t.png_bytes(img, compression); });
}

std::vector<uint8_t> jpeg_bytes(const kv::pdfio::Image& img, int quality, bool as_rgb) {
    return logged([&](const detail::Table& t) { return t.jpeg_bytes(img, quality, as_rgb); });
}

}  // namespace kv::imageio
