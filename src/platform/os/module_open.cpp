/*
 * Loads a module from the first candidate path that exists, opens and passes the caller's check,
 * and words the failure message, where an empty reason stands for no candidate found.
 */
#include "platform/os/module_open.hpp"

#include <dlfcn.h>

#include <filesystem>

#include "platform/os/paths.hpp"

namespace kv::platform {

std::vector<std::filesystem::path> module_candidates(const char* file) {
    const std::filesystem::path dir = exe_path().parent_path();
    return {dir / file, dir / "_internal" / "lib" / file};
}

OpenedModule open_module(const char* file, const char* symbol, const std::function<bool(void* entry)>& accept) {
    OpenedModule out;
    std::error_code ec;
    for (const auto& candidate : module_candidates(file)) {
        // A missing file leaves `reason` alone, so the first candidate's refusal is still reported
        // when the second is absent.
        if (!std::filesystem::exists(candidate, ec)) continue;
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            out.reason = why ? why : candidate.string();
            continue;
        }
        void* entry = ::dlsym(handle, symbol);
        if (!entry || !accept(entry)) {
            out.reason = candidate.string() + " 版本不符";
            ::dlclose(handle);
            continue;
        }
        out.entry = entry;
        // Clears an earlier candidate's refusal. The handle stays open because `entry` points into
        // the module.
        out.reason.clear();
        return out;
    }
    return out;
}

std::string module_error(const char* what, const char* file, const std::string& reason) {
    return std::string(what) + "无法加载（" + file + "）：" + (reason.empty() ? "程序文件夹中没有这个文件" : reason) +
           "。请重新安装程序。";
}

}  // namespace kv::platform
