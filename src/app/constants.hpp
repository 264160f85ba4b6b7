// The shell's constants: version and display name, the folders beside the program, the
// limits of page pictures, the settings file and the two window sizes. The folders are
// computed once, at first use, and never created here.
#pragma once
#include <filesystem>
#include <utility>

namespace kv::app {

inline constexpr const char* VERSION = "0.8.2";
inline constexpr const char* APP_NAME = "Velqor";

// The resource root: the folder holding `web` and `config` (the source tree in a
// development run, the program folder when packaged).
const std::filesystem::path& ROOT();
const std::filesystem::path& WEB();      // ROOT / "web"
const std::filesystem::path& SAMPLES();  // ROOT / "data" / "drawings"
const std::filesystem::path& OUT();      // ROOT / "out"
// DATA_DIR / "设置.json".
const std::filesystem::path& SETTINGS();

inline constexpr double PAGE_SCALE = 3.0;   // largest page-picture scale, pixels per point
inline constexpr double MAX_PAGE_PX = 7000;  // cap on the longer side of a page picture

inline constexpr std::pair<int, int> START_SIZE = {900, 620};
inline constexpr std::pair<int, int> WORK_SIZE = {1480, 920};

}  // namespace kv::app
