// One-line JSON text with exact bytes: ", " and ": " as separators, members in the order
// given, non-ASCII characters written as themselves, only the quote, the backslash and
// control characters escaped. Used for the signed manifest body and the update's small
// state files.
#pragma once
#include <string>
#include <string_view>

namespace kv::updater::jsonline {

// A JSON string literal of s (s must be UTF-8).
std::string quote(std::string_view s);

// Builds one object: add members in order, then text().
class Object {
public:
    Object& raw(std::string_view key, std::string_view json_value);
    Object& str(std::string_view key, std::string_view v) { return raw(key, quote(v)); }
    Object& integer(std::string_view key, long long v) { return raw(key, std::to_string(v)); }
    Object& boolean(std::string_view key, bool v) { return raw(key, v ? "true" : "false"); }
    std::string text() const { return "{" + body_ + "}"; }

private:
    std::string body_;
};

}  // namespace kv::updater::jsonline
