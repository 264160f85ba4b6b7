/*
 * Derives the folders beside the program from the root the platform layer reports. Each derived
 * path is a function-local static, built on first call, so even a static initialiser elsewhere may
 * ask for it.
 */
#include "app/constants.hpp"

#include "platform/os/paths.hpp"
#include "project/project.hpp"

namespace kv::app {

namespace fs = std::filesystem;

const fs::path& ROOT() { return platform::program_root(); }

const fs::path& WEB() {
    static const fs::path p = ROOT() / "web";
    return p;
}

const fs::path& SAMPLES() {
    static const fs::path p = ROOT() / "data" / "drawings";
    return p;
}

const fs::path& OUT() {
    static const fs::path p = ROOT() / "out";
    return p;
}

const fs::path& SETTINGS() {
    static const fs::path p = project::DATA_DIR() / "设置.json";
    return p;
}

}  // namespace kv::app
