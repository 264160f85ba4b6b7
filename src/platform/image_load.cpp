// Picture files and encoders through the picture module. libvips and the hundred libraries
// behind it live in libkv_imageio.so, opened on the first call of one of these functions, so
// that a program reading text PDFs never loads them. The module is looked for beside the
// executable, then in "_internal/lib" beside it (the packaged layout).
//
// Failures: when the module or a library it needs is missing, every call raises kv::Error
// with a message for people that names the module and the loader's reason; nothing crashes.
#include <dlfcn.h>

#include <mutex>
#include <string>

#include "platform/image_vips_internal.hpp"
#include "platform/paths.hpp"
#include "util/errors.hpp"

namespace kv::imageio {

namespace {

struct Loaded {
    const detail::Table* table = nullptr;
    std::string error;
};

Loaded open_module() {
    Loaded out;
    std::error_code ec;
    const std::filesystem::path dir = kv::platform::exe_path().parent_path();
    std::string reasons;
    for (const auto& candidate : {dir / detail::MODULE_FILE, dir / "_internal" / "lib" / detail::MODULE_FILE}) {
        if (!std::filesystem::exists(candidate, ec)) continue;
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            reasons = why ? why : candidate.string();
            continue;
        }
        auto fn = reinterpret_cast<detail::TableFn>(::dlsym(handle, detail::TABLE_SYMBOL));
        const detail::Table* table = fn ? fn() : nullptr;
        if (!table || table->version != detail::TABLE_VERSION) {
            reasons = candidate.string() + " 版本不符";
            ::dlclose(handle);
            continue;
        }
        out.table = table;  // kept open for the life of the process
        return out;
    }
    out.error = "图像处理组件无法加载（" + std::string(detail::MODULE_FILE) + "）：" +
                (reasons.empty() ? "程序文件夹中没有这个文件" : reasons) + "。请重新安装程序。";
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
