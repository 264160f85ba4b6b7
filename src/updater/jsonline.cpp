/*
 * Writes JSON text by appending to one string, with quote escaping keys and string values and raw
 * joining the members.
 */
#include "updater/jsonline.hpp"

#include <cstdio>

namespace kv::updater::jsonline {

std::string quote(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        // Where char is signed, the bytes of non-ASCII characters are negative and would pass the
        // test for control characters below.
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

// json_value is appended unchecked, so it must already be valid JSON.
Object& Object::raw(std::string_view key, std::string_view json_value) {
    if (!body_.empty()) body_ += ", ";
    body_ += quote(key);
    body_ += ": ";
    body_ += json_value;
    return *this;
}

}  // namespace kv::updater::jsonline
