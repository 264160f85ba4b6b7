/*
 * Builds the store's two root paths as function-local statics, the second from the first, so the
 * returned references stay valid and later changes to the environment go unseen.
 */
#include "project/project.hpp"

#include <cstdlib>

#include "platform/os/paths.hpp"

namespace kv::project {

const std::filesystem::path& DATA_DIR() {
    static const std::filesystem::path dir = [] {
        const char* v = std::getenv("LOCALAPPDATA");
        std::filesystem::path base = (v && *v) ? std::filesystem::path(v) : platform::home_dir();
        return base / "Korvane";
    }();
    return dir;
}

const std::filesystem::path& PROJECTS() {
    static const std::filesystem::path dir = DATA_DIR() / "工程";
    return dir;
}

}  // namespace kv::project
