// Points the configuration loader at the project's own config folder or at a folder of
// small tables written by a test.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/config.hpp"

namespace grammar_tables {

inline void use_project_config() {
    kv::config::set_dir_for_tests(std::filesystem::path(KV_SOURCE_DIR) / "config");
    kv::config::reset_cache_for_tests();
}

// Writes `<name>.json` with `text` into a fresh folder and points the loader there.
inline void use_config_text(const std::string& name, const std::string& text) {
    const char* tmp = std::getenv("KV_TEST_TMP");
    std::filesystem::path dir =
        std::filesystem::path(tmp ? tmp : "/tmp") / ("grammar_tables_cfg_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / (name + ".json"), std::ios::binary | std::ios::trunc) << text;
    kv::config::set_dir_for_tests(dir);
    kv::config::reset_cache_for_tests();
}

}  // namespace grammar_tables
