// The failure cool-down: the record "更新失败.json" in the data folder of the version whose
// install failed, and the wait before that version is tried again (1 h, doubling to 24 h).
//
// The record is one line of JSON, written through a temporary and a rename. A record that is
// missing, unreadable, not UTF-8 (a byte-order mark included), not a JSON object, or whose
// `count` is not an integer (true counts as 1) counts as absent. None of these calls throws
// for the state of the file; a failed write is logged ("[更新] 记不下没装上的版本：…").
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kv::updater {

inline constexpr const char* FAILURE_FILE = "更新失败.json";
inline constexpr double COOLDOWN_FIRST = 3600;
inline constexpr double COOLDOWN_MAX = 86400;
inline constexpr std::size_t REASON_MAX_CHARS = 500;

std::filesystem::path failure_file();
// The valid record, or none.
std::optional<nlohmann::ordered_json> read_failure();
// Records one failed install and returns the wait in seconds (also when the write failed).
double record_failure(const std::string& version, const std::string& reason, std::optional<double> now = std::nullopt);
// Deletes the record; errors are ignored.
void clear_failure();
// Seconds still to wait before `version` may be tried again (0: none).
double cooldown_left(const std::string& version, std::optional<double> now = std::nullopt);

}  // namespace kv::updater
