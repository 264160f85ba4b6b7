// Update sources and the manifest check.
//
// The source list is the release host (RELEASES, a build setting) followed by the mirror
// prefixes of config/update.json (key "mirrors"), or only the test sources named in
// KORVANE_UPDATE_URL (comma-separated) when that variable is set and not empty. `check` asks
// every source at once, one detached thread each, verifies what arrives and returns the
// newest manifest when it is newer than the running version, with the sources in download
// order. Failures of single sources are logged ("src.updater") and cost only that source.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "updater/manifest.hpp"

namespace kv::updater {

inline constexpr const char* UPDATE_URL_ENV = "KORVANE_UPDATE_URL";
inline constexpr double MANIFEST_TIMEOUT = 8;  // seconds per connect or read
inline constexpr std::size_t MANIFEST_MAX_BYTES = 65536;

// The release page of the public release repository (no trailing slash).
const std::string& RELEASES();

std::vector<Source> sources();
// The raw value of "mirrors" ([] when absent, [] after a logged warning when unreadable).
nlohmann::ordered_json configured_mirrors();
// The accepted prefixes ("https://host/"), in order; others are skipped with a warning.
std::vector<std::string> mirror_prefixes(const nlohmann::ordered_json& raw);

struct CheckResult {
    Manifest manifest;
    std::vector<Source> sources;  // those that served this version first, then the rest
};
// None when nothing newer than `current` was found. Blocks for at most 10 s per source.
std::optional<CheckResult> check(const std::string& current, const std::vector<std::string>& keys = UPDATE_KEYS());

}  // namespace kv::updater
