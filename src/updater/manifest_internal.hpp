// Internal checks of the manifest module, exposed for its tests.
#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "updater/manifest.hpp"

namespace kv::updater::detail {

// Deepest nesting of arrays and objects a manifest body may have.
inline constexpr int MAX_NESTING = 32;

// The asset rule on raw JSON values (any type); never throws.
bool file_ok(const nlohmann::ordered_json& file, const nlohmann::ordered_json& size,
             const nlohmann::ordered_json& sha256, std::string_view ext);
// The content check of a decoded manifest value of any JSON type.
std::optional<Manifest> as_manifest(const nlohmann::ordered_json& d);

}  // namespace kv::updater::detail
