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

// Python's truth of a JSON value: null, false, zero, "" and empty containers are false; NaN is true.
inline bool truthy(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return v.get<bool>();
        case Json::value_t::number_integer: return v.get<long long>() != 0;
        case Json::value_t::number_unsigned: return v.get<unsigned long long>() != 0;
        case Json::value_t::number_float: return v.get<double>() != 0.0;
        case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !v.empty();
        default: return true;
    }
}

}  // namespace kv::json_lookup
