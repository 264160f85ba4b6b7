#include <dlfcn.h>

#include "platform/os/paths.hpp"
#include "platform/window/host.hpp"

namespace kv::platform {

namespace {
constexpr const char* MODULE_NAME = "libkv_window_gtk.so";
using OpenFn = WindowHost* (*)(int*, char*, int);
}  // namespace

LoadedHost load_window_host(const std::optional<std::filesystem::path>& module) {
    LoadedHost out;
    std::filesystem::path path;
    if (module) {
        path = *module;
    } else {
        std::filesystem::path dir = exe_path().parent_path();
        path = packaged() ? dir / "_internal" / "lib" / MODULE_NAME : dir / MODULE_NAME;
    }
    // The module stays loaded for the life of the process: the toolkit cannot be unloaded.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!h) {
        out.problem = HostProblem::NoEngine;
        const char* e = ::dlerror();
        out.detail = e ? e : path.string();
        return out;
    }
    auto open = reinterpret_cast<OpenFn>(::dlsym(h, "kv_window_gtk_open"));
    if (!open) {
        out.problem = HostProblem::NoEngine;
        out.detail = path.string() + ": kv_window_gtk_open missing";
        return out;
    }
    int problem = 0;
    char detail[256] = {0};
    WindowHost* host = open(&problem, detail, sizeof detail);
    out.detail = detail;
    if (!host) {
        out.problem = problem == 2 ? HostProblem::NoDisplay : HostProblem::NoEngine;
        return out;
    }
    out.host.reset(host);
    return out;
}

}  // namespace kv::platform
