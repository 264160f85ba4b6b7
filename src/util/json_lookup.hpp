// Member look-ups in parsed JSON records (configuration files, plan files), with the missing-key
// error built by the caller, so that each module keeps its own wording.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/errors.hpp"

namespace kv::json_lookup {

using Json = nlohmann::ordered_json;

// The member `key` of `obj`, or null when `obj` is no object or has no such member. The pointer
// stays valid as long as `obj` is not changed.
inline const Json* find_key(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// The member `key` of `obj`. When `obj` is no object or lacks the member, raises KeyError with
// the text `missing()` returns (called only then).
template <class MissingText>
const Json& required(const Json& obj, std::string_view key, MissingText&& missing) {
    if (const Json* v = find_key(obj, key)) return *v;
    throw KeyError(std::string(missing()));
}

}  // namespace kv::json_lookup
