// UTF-8 text helpers. "Character" means a Unicode code point throughout.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::text {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view s);
// Byte offset of the first malformed sequence, or npos.
std::size_t first_invalid_utf8(std::string_view s);

std::u32string to_u32(std::string_view s);  // malformed bytes become U+FFFD
std::string from_u32(std::u32string_view s);
std::string encode(char32_t cp);

// Decodes the code point at byte offset i and advances i past it (U+FFFD on bad bytes).
char32_t next_cp(std::string_view s, std::size_t& i);

std::size_t length(std::string_view s);  // number of code points
// Characters [start, start+count) by code point; clamped like Python slicing (no negatives).
std::string substr(std::string_view s, std::size_t start, std::size_t count = std::string::npos);
// Python-style slice s[a:b] with negative indexes counted from the end.
std::string slice(std::string_view s, long a, std::optional<long> b = std::nullopt);
std::vector<std::string> chars(std::string_view s);  // each code point as its own string
// Byte offset -> code-point index, and back.
std::size_t cp_index(std::string_view s, std::size_t byte_offset);
std::size_t byte_offset(std::string_view s, std::size_t cp_index);

// Character classes as Python's str methods define them.
bool py_isspace(char32_t c);    // str.isspace
bool py_isdecimal(char32_t c);  // Unicode Nd
bool py_isdigit(char32_t c);    // numeric type Decimal or Digit (superscripts, circled digits)
bool py_isnumeric(char32_t c);
bool py_isalpha(char32_t c);
bool is_cjk(char32_t c);        // CJK ideographs (unified, extensions, compatibility)
int decimal_value(char32_t c);  // 0..9 for Nd characters, -1 otherwise

bool isspace_all(std::string_view s);  // true for "" too (Python: "".isspace() is False; see below)
bool has_non_space(std::string_view s);
std::string strip(std::string_view s);  // Python str.strip()
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
std::string strip_chars(std::string_view s, std::string_view chars);  // str.strip(chars)
std::vector<std::string> split_ws(std::string_view s);                // str.split()
std::vector<std::string> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
bool starts_with(std::string_view s, std::string_view p);
bool ends_with(std::string_view s, std::string_view p);
bool contains(std::string_view s, std::string_view p);

std::string nfkc(std::string_view s);  // Unicode NFKC normalisation
std::string lower(std::string_view s);  // full Unicode lower case
std::string upper(std::string_view s);
std::string casefold(std::string_view s);

// Maps every Unicode decimal digit to its ASCII digit; other characters unchanged.
std::string ascii_digits(std::string_view s);
// Maps the full-width forms of ASCII (U+FF01..U+FF5E, as Chinese input methods type them:
// "２０．７７", "－", "ｅ") to ASCII and the ideographic space to a blank; the rest unchanged.
std::string halfwidth(std::string_view s);

}  // namespace kv::text
