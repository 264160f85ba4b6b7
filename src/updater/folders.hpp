// Where the program lives and where the self-update keeps its working files.
//
// The install folder holds the program `APP_EXE` and the folder `_internal` side by side; an
// update swaps exactly those two. The update work folder is "更新" in the data folder.
// None of these calls throws for an ordinary state of the disk; none creates anything.
#pragma once
#include <filesystem>
#include <optional>

namespace kv::updater {

// The program at the top of the install folder, and the single top folder of a package.
inline constexpr const char* APP_EXE = "Velqor";
inline constexpr const char* APP_DIR = "Velqor";
inline constexpr const char* INTERNAL_DIR = "_internal";

// True when this process runs the packaged program (the marker "_internal/packaged").
bool packaged();
// The install folder of an executable: its canonical folder, or the folder above when that
// folder is "_internal" (exact case) and the folder above holds a regular file APP_EXE.
std::filesystem::path program_dir(const std::filesystem::path& exe);
// program_dir of this process's executable when packaged, else none.
std::optional<std::filesystem::path> install_dir();
// The data folder's "更新", looked up at every call.
std::filesystem::path updates_dir();

}  // namespace kv::updater
