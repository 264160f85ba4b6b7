// Picture files and encoders through the picture module. libvips and the hundred libraries
// behind it live in libkv_imageio.so, opened on the first call of one of these functions, so
// that a program reading text PDFs never loads them. The module is looked for beside the
// executable, then in "_internal/lib" beside it (the packaged layout).
//
// Failures: when the module or a library it needs is missing, every call raises kv::Error
// with a message for people that names the module and the loader's reason; nothing crashes.
#include <mutex>
#include <string>

#include "platform/image_vips_internal.hpp"
#include "platform/module_open.hpp"
#include "util/errors.hpp"

namespace kv::imageio {

namespace {

struct Loaded {
    const detail::Table* table = nullptr;
    std::string error;
};

Loaded open_module() {
    Loaded out;
    const kv::platform::OpenedModule m =
        kv::platform::open_module(detail::MODULE_FILE, detail::TABLE_SYMBOL, [&](void* entry) {
            const detail::Table* table = reinterpret_cast<detail::TableFn>(entry)();
            if (!table || table->version != detail::TABLE_VERSION) return false;
            out.table = table;
            return true;
        });
    if (m.entry) return out;
    out.table = nullptr;
    out.error = "图像处理组件无法加载（" + std::string(detail::MODULE_FILE) + "）：" +
                (m.reason.empty() ? "程序文件夹中没有这个文件" : m.reason) + "。请重新安装程序。";
    return out;
}

const detail::Table& table() {
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = open_module(); });
    if (!loaded.table) throw kv::Error(loaded.error);
    return *loaded.table;
}

}  // namespace

std::vector<std::pair<Image, PaperSize>> load_file(const std::filesystem::path& src) { return table().load_file(src); }

void save_file(const kv::pdfio::Image& img, const std::filesystem::path& out) { table().save_file(img, out); }

std::vector<uint8_t> png_bytes(const kv::pdfio::Image& img, int compression) {
    return table().png_bytes(img, compression);
}

std::vector<uint8_t> jpeg_bytes(const kv::pdfio::Image& img, int quality) { return table().jpeg_bytes(img, quality); }

}  // namespace kv::imageio
