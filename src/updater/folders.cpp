/*
 * Derives the install and work folders from the running executable and the data folder, keeping no
 * state between calls.
 */
#include "updater/folders.hpp"

#include "platform/os/paths.hpp"
#include "project/project.hpp"

namespace kv::updater {

namespace fs = std::filesystem;

bool packaged() { return platform::packaged(); }

fs::path program_dir(const fs::path& exe) {
    std::error_code ec;
    // Links are resolved first, so a program started through a symbolic link yields the folder
    // that really holds it; if that fails, the plain absolute path is used.
    fs::path real = fs::weakly_canonical(fs::absolute(exe, ec), ec);
    if (ec) real = fs::absolute(exe, ec).lexically_normal();
    fs::path here = real.parent_path();
    if (here.filename() == INTERNAL_DIR) {
        fs::path up = here.parent_path();
        if (fs::is_regular_file(up / APP_EXE, ec)) return up;
    }
    return here;
}

std::optional<fs::path> install_dir() {
    if (!packaged()) return std::nullopt;
    return program_dir(platform::exe_path());
}

fs::path updates_dir() { return project::DATA_DIR() / "更新"; }

}  // namespace kv::updater
