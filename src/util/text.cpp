/*
 * Walks, tests and transforms UTF-8 text by code point, without failing on malformed bytes.
 * decode() checks one sequence, and next_cp() builds on it by stepping a single byte past anything
 * bad, so loops over next_cp() end on any input and count a bad byte as one character. Functions
 * that copy slices of the input keep bad bytes as they were, while those that go through to_u32()
 * or ICU turn them into U+FFFD. Searching, splitting on a separator and replacing compare plain
 * bytes.
 */
#include "util/text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>

#include "util/errors.hpp"

namespace kv::text {

namespace {
constexpr char32_t kBad = 0xFFFD;

// Returns the code point and its byte length, or length 0 for malformed input.
std::pair<char32_t, int> decode(std::string_view s, std::size_t i) {
    // Read as unsigned char, since plain char may be signed and bytes from 0x80 up would then be
    // negative.
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return {c, 1};
    int n;
    char32_t cp;
    // 0xC0 and 0xC1 could only begin overlong forms and bytes above 0xF4 only values past
    // U+10FFFF, so none of them is accepted as a lead byte.
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return {kBad, 0};
    // Checked before the loop, which would otherwise read past the end of a sequence that is cut
    // off.
    if (i + n > s.size()) return {kBad, 0};
    for (int k = 1; k < n; ++k) {
        unsigned char cc = b(i + k);
        if ((cc & 0xC0) != 0x80) return {kBad, 0};
        cp = (cp << 6) | (cc & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, which fits in one byte,
    // and ED A0 80 to the surrogate U+D800.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return {kBad, 0};
    return {cp, n};
}
}  // namespace

std::size_t first_invalid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto [cp, n] = decode(s, i);
        // The length is the test, not the value: a genuine U+FFFD in the text decodes with length
        // 3 and passes.
        if (n == 0) return i;
        i += n;
    }
    return std::string::npos;
}

bool is_valid_utf8(std::string_view s) { return first_invalid_utf8(s) == std::string::npos; }

char32_t next_cp(std::string_view s, std::size_t& i) {
    auto [cp, n] = decode(s, i);
    // Moves one byte, not the length the lead byte promised, so a good character after a broken
    // one is still found: C3 41 gives U+FFFD, then "A". The caller must make sure that i is below
    // s.size().
    i += n ? n : 1;
    return n ? cp : kBad;
}

std::u32string to_u32(std::string_view s) {
    std::u32string out;
    // The byte count is an upper bound, as no code point takes less than one byte.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) out.push_back(next_cp(s, i));
    return out;
}

// Picks the shortest form by range: U+4E2D takes the three-byte branch and becomes E4 B8 AD. The
// value itself is not checked, so callers must pass a real code point.
std::string encode(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return out;
}

std::string from_u32(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) out += encode(c);
    return out;
}

std::size_t length(std::string_view s) {
    std::size_t n = 0, i = 0;
    while (i < s.size()) { next_cp(s, i); ++n; }
    return n;
}

std::size_t byte_offset(std::string_view s, std::size_t cp) {
    std::size_t i = 0;
    // Stops at the end of the text, so an index past the last character gives s.size().
    while (cp > 0 && i < s.size()) { next_cp(s, i); --cp; }
    return i;
}

std::size_t cp_index(std::string_view s, std::size_t off) {
    std::size_t n = 0, i = 0;
    // An offset inside a character counts that character as passed: in "é1", offset 1 gives 1,
    // just as offset 2 does.
    while (i < off && i < s.size()) { next_cp(s, i); ++n; }
    return n;
}

std::string substr(std::string_view s, std::size_t start, std::size_t count) {
    std::size_t a = byte_offset(s, start);
    // byte_offset() does not go beyond s.size(), so this substr() cannot throw; a start past the
    // end gives an empty string.
    if (count == std::string::npos) return std::string(s.substr(a));
    std::size_t b = a, k = count;
    while (k > 0 && b < s.size()) { next_cp(s, b); --k; }
    return std::string(s.substr(a, b - a));
}

std::string slice(std::string_view s, long a, std::optional<long> b) {
    long n = static_cast<long>(length(s));
    // With n = 5, -2 becomes 3, -9 becomes -4 and is clamped to 0, and 8 is clamped to 5.
    auto fix = [n](long v) { if (v < 0) v += n; return std::clamp(v, 0L, n); };
    long lo = fix(a), hi = b ? fix(*b) : n;
    // A reversed range must end here, because hi - lo would wrap to a huge count once cast to
    // size_t.
    if (hi <= lo) return {};
    return substr(s, static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo));
}

std::vector<std::string> chars(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t st = i;
        next_cp(s, i);
        out.emplace_back(s.substr(st, i - st));
    }
    return out;
}

bool py_isspace(char32_t c) {
    // Python: bidirectional class WS, B or S, or general category Zs.
    if (c == 0x1C || c == 0x1D || c == 0x1E || c == 0x1F) return true;
    if (u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR) return true;
    // Tab and line feed are control characters, not separators, so only their bidirectional class
    // marks them as space.
    auto bidi = u_charDirection(static_cast<UChar32>(c));
    return bidi == U_WHITE_SPACE_NEUTRAL || bidi == U_BLOCK_SEPARATOR || bidi == U_SEGMENT_SEPARATOR;
}

bool py_isdecimal(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

bool py_isdigit(char32_t c) {
    // The numeric type reaches further than category Nd: "²" is a DIGIT although py_isdecimal()
    // rejects it, and "½" is NUMERIC, which py_isnumeric() alone accepts.
    auto t = static_cast<UNumericType>(u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE));
    return t == U_NT_DECIMAL || t == U_NT_DIGIT;
}

bool py_isnumeric(char32_t c) {
    auto t = static_cast<UNumericType>(u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE));
    return t != U_NT_NONE;
}

bool py_isalpha(char32_t c) {
    // Chinese characters count as letters through OTHER_LETTER; combining marks and letter-like
    // numbers such as "Ⅷ" do not.
    auto t = u_charType(static_cast<UChar32>(c));
    return t == U_UPPERCASE_LETTER || t == U_LOWERCASE_LETTER || t == U_TITLECASE_LETTER ||
           t == U_MODIFIER_LETTER || t == U_OTHER_LETTER;
}


bool is_cjk(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0x2A700 && c <= 0x2EBEF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x30000 && c <= 0x3134F);
}

int decimal_value(char32_t c) {
    if (!py_isdecimal(c)) return -1;
    return u_charDigitValue(static_cast<UChar32>(c));
}

bool has_non_space(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size())
        if (!py_isspace(next_cp(s, i))) return true;
    return false;
}

bool isspace_all(std::string_view s) { return !has_non_space(s); }

std::string lstrip(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Remembers where the character begins, since next_cp() has already moved i past it when
        // the test is made.
        std::size_t st = i;
        if (!py_isspace(next_cp(s, i))) return std::string(s.substr(st));
    }
    return {};
}

std::string rstrip(std::string_view s) {
    std::size_t i = 0, end = 0;
    while (i < s.size()) {
        char32_t c = next_cp(s, i);
        // Moves up to just after each non-space character, so only trailing spaces stay outside:
        // for "a b " it goes to 1, then to 3. This saves decoding backwards.
        if (!py_isspace(c)) end = i;
    }
    return std::string(s.substr(0, end));
}

std::string strip(std::string_view s) { return rstrip(lstrip(s)); }

std::string strip_chars(std::string_view s, std::string_view set) {
    // Compared as code points, so that a multi-byte character in the set matches as a whole and
    // not by single bytes it shares with others.
    std::u32string u = to_u32(s), cs = to_u32(set);
    std::size_t a = 0, b = u.size();
    while (a < b && cs.find(u[a]) != std::u32string::npos) ++a;
    while (b > a && cs.find(u[b - 1]) != std::u32string::npos) --b;
    return from_u32(std::u32string_view(u).substr(a, b - a));
}

std::vector<std::string> split_ws(std::string_view s) {
    std::vector<std::string> out;
    std::string cur;
    bool in = false;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t st = i;
        char32_t c = next_cp(s, i);
        if (py_isspace(c)) {
            // Only the first space after a word closes it, so runs of spaces and leading spaces
            // give no empty strings.
            if (in) { out.push_back(cur); cur.clear(); in = false; }
        } else {
            cur.append(s.substr(st, i - st));
            in = true;
        }
    }
    // The last word may have no space after it to close it.
    if (in) out.push_back(cur);
    return out;
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
    std::vector<std::string> out;
    // find() would match an empty separator at pos again and again, and the loop would not end.
    if (sep.empty()) throw ValueError("分隔符不能为空");
    std::size_t pos = 0;
    while (true) {
        std::size_t k = s.find(sep, pos);
        // The rest is added even when empty: "a," split on "," gives "a" and "", and an empty text
        // gives one empty string.
        if (k == std::string_view::npos) { out.emplace_back(s.substr(pos)); break; }
        out.emplace_back(s.substr(pos, k - pos));
        pos = k + sep.size();
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(sep);
        out.append(parts[i]);
    }
    return out;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    // An empty pattern would match without moving pos forward, so the text is returned unchanged.
    if (from.empty()) return std::string(s);
    std::string out;
    std::size_t pos = 0;
    while (true) {
        std::size_t k = s.find(from, pos);
        if (k == std::string_view::npos) { out.append(s.substr(pos)); break; }
        out.append(s.substr(pos, k - pos));
        out.append(to);
        // Goes on after the match in s, so inserted text is not searched again: replacing "a" with
        // "aa" comes to an end.
        pos = k + from.size();
    }
    return out;
}

// substr() shortens itself to what is there, so a prefix longer than s simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
    // The size test comes first, because the subtraction would wrap for a longer suffix and
    // substr() would throw.
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

namespace {
icu::UnicodeString to_icu(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}
std::string from_icu(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}
}  // namespace

std::string nfkc(std::string_view s) {
    // Has to start as success: ICU functions do nothing when they are handed a status that already
    // holds a failure.
    UErrorCode st = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(st);
    if (U_FAILURE(st)) throw Error("无法载入 Unicode 规范化表");
    icu::UnicodeString out = n->normalize(to_icu(s), st);
    if (U_FAILURE(st)) throw Error("Unicode 规范化失败");
    return from_icu(out);
}

std::string lower(std::string_view s) {
    icu::UnicodeString u = to_icu(s);
    // The root locale keeps the result the same on every machine; under Turkish rules "I" would
    // become a dotless "ı".
    u.toLower(icu::Locale::getRoot());
    return from_icu(u);
}

std::string upper(std::string_view s) {
    icu::UnicodeString u = to_icu(s);
    // The length may change: "ß" becomes "SS".
    u.toUpper(icu::Locale::getRoot());
    return from_icu(u);
}

std::string casefold(std::string_view s) {
    icu::UnicodeString u = to_icu(s);
    // Gives text meant for comparing, not for showing: "ß" folds to "ss", so it matches "SS".
    u.foldCase();
    return from_icu(u);
}

namespace {

// `s` with every code point that `ascii` maps (to 0..127; -1 for none) replaced by that character.
template <class F>
std::string to_ascii(std::string_view s, F ascii) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        // Unmapped characters are copied from here as bytes and not encoded again, so malformed
        // bytes survive.
        std::size_t st = i;
        const int a = ascii(next_cp(s, i));
        if (a >= 0) out.push_back(static_cast<char>(a));
        else out.append(s.substr(st, i - st));
    }
    return out;
}

}  // namespace

std::string ascii_digits(std::string_view s) {
    return to_ascii(s, [](char32_t c) {
        // ASCII digits are right already and skip the ICU lookup.
        const int d = c < 0x80 ? -1 : decimal_value(c);
        return d < 0 ? -1 : '0' + d;
    });
}

std::string halfwidth(std::string_view s) {
    return to_ascii(s, [](char32_t c) -> int {
        // This range runs parallel to 0x21..0x7E at a fixed distance: U+FF10 minus 0xFEE0 is 0x30,
        // the digit "0".
        if (c >= 0xFF01 && c <= 0xFF5E) return static_cast<int>(c - 0xFEE0);
        return c == 0x3000 ? ' ' : -1;
    });
}

}  // namespace kv::text
