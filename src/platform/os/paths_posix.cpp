/*
 * Works out the program's folders from the executable's path and the environment, keeping the
 * packaged flag and the root from first use onwards.
 */
#include "platform/os/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#ifndef KV_SOURCE_ROOT
#error "KV_SOURCE_ROOT must name the source tree"
#endif

namespace kv::platform {

namespace fs = std::filesystem;

fs::path exe_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return p;
}

bool packaged() {
    static const bool v = [] {
        fs::path e = exe_path();
        std::error_code ec;
        // An executable path that could not be read counts as not packaged.
        return !e.empty() && fs::exists(e.parent_path() / "_internal" / "packaged", ec);
    }();
    return v;
}

const fs::path& program_root() {
    static const fs::path root = [] {
        if (packaged()) return exe_path().parent_path() / "_internal";
        std::error_code ec;
        fs::path src = fs::weakly_canonical(fs::path(KV_SOURCE_ROOT), ec);
        // Falls back to the configured path as written when it cannot be resolved.
        return ec ? fs::path(KV_SOURCE_ROOT) : src;
    }();
    return root;
}

fs::path home_dir() {
    const char* h = std::getenv("HOME");
    // An empty HOME counts as unset.
    if (h && *h) return fs::path(h);
    if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return fs::path("/");
}

}  // namespace kv::platform
