// The project's one JSON text writer and its strict reader, for files whose exact bytes
// matter (the plan file, settings, template mappings, hand-off requests, update records).
// Both work on nlohmann::ordered_json trees, so members keep their order.
//
// The writer lays text out as Python's json.dumps does: `indent` spaces per level (or one
// line), "," + line end between items, ": " between key and value, "[]" and "{}" for empty
// containers, strings raw except `"`, `\` and U+0000..U+001F (\b \f \n \r \t, else \u00xx),
// integers as integers, reals in their shortest round-trip form (1.0, 1e-05, -0.0), and
// non-finite reals as the bare words NaN, Infinity, -Infinity. Bytes that are not valid
// UTF-8 (Linux file names are bytes) are written as U+FFFD, so the reader below always
// accepts what the writer wrote. No byte-order mark, no final line end.
//
// The reader accepts RFC 8259 JSON plus the three words NaN, Infinity and -Infinity.
// A byte-order mark, bytes that are not UTF-8, a raw control character inside a string,
// text after the value and nesting deeper than `max_depth` are defects. Of duplicate keys
// the last value wins at the first key's place. Integers that fit 64 bits stay integers,
// larger ones become reals; a real beyond the range of double reads as an infinity.
//
// Failures: write raises ValueError for a non-finite number when `nan_words` is off and for
// a binary value; read raises UnicodeDecodeError for bad UTF-8 and JsonParseError for every
// other defect, each with a Chinese message naming the line and column. Both are pure
// functions, safe to call from any thread.
#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kv::jsonio {

using Json = nlohmann::ordered_json;

struct WriteOptions {
    std::optional<int> indent;         // spaces per level; none: everything on one line
    std::string newline = "\n";        // line end between lines ("\r\n" for the plan file)
    bool ensure_ascii = false;         // true: characters beyond ASCII as \uXXXX escapes
    bool nan_words = true;             // false: a non-finite number raises ValueError
    std::optional<std::string> item_separator;  // default: "," with indent, ", " without
    std::string key_separator = ": ";
};

struct ReadOptions {
    int max_depth = 200;               // containers nested deeper than this are a defect
    bool nan_words = true;             // accept NaN, Infinity, -Infinity
};

// The text of `value`.
std::string write(const Json& value, const WriteOptions& opts = {});
// The value of `text`.
Json read(std::string_view text, const ReadOptions& opts = {});

}  // namespace kv::jsonio
