// The JSON configuration files in the folder `config` beside the program, read once per run.
#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

namespace kv::config {

using Record = nlohmann::ordered_json;

// The folder `config` of the program (packaged) or of the source tree (development run).
const std::filesystem::path& CONFIG_DIR();

// The parsed file `<name>.json` in CONFIG_DIR. Every caller gets the very same record;
// the record is read-only. Errors: FileNotFoundError (missing), OsError (unreadable),
// UnicodeDecodeError (bytes not UTF-8), JsonParseError (not JSON, a leading BOM included;
// the message gives line and column). A failed read is not cached.
const Record& load(std::string_view name);

// Parses JSON text strictly (UTF-8, no BOM) as `load` does; `what` names the source in messages.
Record parse_strict(std::string_view text, std::string_view what);

// Typed look-ups that raise KeyError naming the missing key ("配置 extract.runs 缺少 gap").
const Record& section(const Record& rec, std::string_view key, std::string_view where);
double number(const Record& rec, std::string_view key, std::string_view where);
long long integer(const Record& rec, std::string_view key, std::string_view where);
std::string string(const Record& rec, std::string_view key, std::string_view where);
bool boolean(const Record& rec, std::string_view key, std::string_view where);

// For tests: point the loader at another folder and forget every cached record.
void set_dir_for_tests(const std::filesystem::path& dir);
void reset_cache_for_tests();

}  // namespace kv::config
