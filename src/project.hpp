// The project store: per-drawing project folders under the data folder.
#pragma once
#include <filesystem>

namespace kv::project {

// The per-user data folder: $LOCALAPPDATA when set and not empty, else the home folder,
// followed by "Korvane". Fixed at first use; nothing is created here.
const std::filesystem::path& DATA_DIR();

}  // namespace kv::project
