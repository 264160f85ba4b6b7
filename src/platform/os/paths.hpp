// Where the program lives: the packaged folder, or the source tree in a development run.
#pragma once
#include <filesystem>

namespace kv::platform {

// The running executable, resolved (/proc/self/exe).
std::filesystem::path exe_path();
// True when running from an installed program folder: the executable's folder holds
// "_internal/packaged".
bool packaged();
// The program's folder: "_internal" beside the executable when packaged, else the source
// tree's root. It holds config/ and web/.
const std::filesystem::path& program_root();
// The user's home folder ($HOME, else the password database).
std::filesystem::path home_dir();

}  // namespace kv::platform
