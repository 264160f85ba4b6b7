/*
 * Reads a geometric tolerance frame from drawing text. The symbol and name tables feed one list of
 * opening keys, which becomes the START pattern; each is a function-local static built on first
 * use, so no initialisation order has to be kept between them. parse_frame repairs, trims and
 * uncircles the text, finds its opening key, then reads the value and the letters after it. Text
 * that is not a frame gives none, while a frame with something missing or unreadable is still
 * returned, with ok false and a note.
 */
#include "grammar/gdt.hpp"

#include <algorithm>
#include <cmath>

#include "util/numfmt.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::gdt {

namespace {

constexpr std::optional<bool> NONE = std::nullopt;

// These two signs also open ordinary dimensions such as "∠30°", so parse_frame asks for more
// evidence before it takes them as frames.
bool is_ambiguous(std::string_view key) { return key == "⌒" || key == "∠"; }

// Circled capitals Ⓐ (U+24B6) .. Ⓩ (U+24CF) become A .. Z.
std::string uncircle(std::string_view s) {
    // Works on code points, since a circled letter takes several bytes in UTF-8. Ⓜ is U+24C2, 12
    // past U+24B6, and 'A' + 12 is 'M'.
    std::u32string u = kv::text::to_u32(s);
    bool changed = false;
    for (auto& c : u)
        if (c >= 0x24B6 && c <= 0x24CF) {
            c = U'A' + (c - 0x24B6);
            changed = true;
        }
    return changed ? kv::text::from_u32(u) : std::string(s);
}

struct StartKey {
    std::string key;
    bool is_symbol;
    std::string name;
    std::optional<bool> need_datum;
};

// Every symbol and name, longest first (stable: symbols before names at equal length).
const std::vector<StartKey>& start_keys() {
    static const std::vector<StartKey> keys = [] {
        std::vector<StartKey> k;
        for (const auto& r : SYMBOLS()) k.push_back({std::string(r.symbol), true, std::string(r.name), r.need_datum});
        for (const auto& r : NAMES()) k.push_back({std::string(r.name), false, std::string(r.name), r.need_datum});
        // An alternation takes the first branch that matches, so a key must come before any
        // shorter key that is its prefix.
        std::stable_sort(k.begin(), k.end(), [](const StartKey& a, const StartKey& b) {
            return kv::text::length(a.key) > kv::text::length(b.key);
        });
        return k;
    }();
    return keys;
}

// Group 1 holds the key that matched, which parse_frame hands to find_key. Keys are escaped so
// that they match literally.
const kv::Regex& START() {
    static const kv::Regex re = [] {
        std::string p = "^(";
        bool first = true;
        for (const auto& k : start_keys()) {
            if (!first) p += "|";
            first = false;
            p += kv::Regex::escape(k.key);
        }
        p += ")";
        return kv::Regex(p);
    }();
    return re;
}

// The pointer returned leads into the static list of start_keys, so it stays valid and the caller
// must not free it.
const StartKey* find_key(const std::string& key) {
    // A symbol is looked up among the symbols; otherwise it is a typed name.
    for (const auto& k : start_keys())
        if (k.is_symbol && k.key == key) return &k;
    for (const auto& k : start_keys())
        if (!k.is_symbol && k.key == key) return &k;
    return nullptr;
}

// Text from outside may hold broken UTF-8: such bytes read as U+FFFD.
std::string valid_text(std::string_view s) {
    return kv::text::is_valid_utf8(s) ? std::string(s) : kv::text::from_u32(kv::text::to_u32(s));
}

// A decimal comma counts as a point, so "0,05" gives 0.05; digits that do not parse give 0.
double read_number(const std::string& digits) {
    return kv::num::parse_float(kv::text::replace_all(digits, ",", ".")).value_or(0.0);
}

}  // namespace

const std::vector<SymbolRow>& SYMBOLS() {
    static const std::vector<SymbolRow> rows = {
        {"⏤", "直线度", false}, {"⏥", "平面度", false}, {"○", "圆度", false},   {"◯", "圆度", false},
        {"⌭", "圆柱度", false}, {"⌒", "线轮廓度", NONE}, {"⌓", "面轮廓度", NONE}, {"∥", "平行度", true},
        {"//", "平行度", true}, {"⊥", "垂直度", true},   {"∠", "倾斜度", true},   {"⌖", "位置度", NONE},
        {"◎", "同轴度", true},  {"⌯", "对称度", true},   {"↗", "圆跳动", true},   {"⌰", "全跳动", true},
    };
    return rows;
}

const std::vector<NameRow>& NAMES() {
    static const std::vector<NameRow> rows = [] {
        std::vector<NameRow> r;
        // Two symbols may share a name (○ and ◯, ∥ and //), and the first row then decides
        // need_datum. The sixteen symbols leave fourteen names; the two added below have no symbol
        // of their own.
        for (const auto& s : SYMBOLS()) {
            bool seen = false;
            for (const auto& n : r) seen = seen || n.name == s.name;
            if (!seen) r.push_back({s.name, s.need_datum});
        }
        r.push_back({"同心度", true});
        r.push_back({"跳动", true});
        return r;
    }();
    return rows;
}

// Passing here does not make a frame: "∠30°" passes and parse_frame then refuses it.
bool starts_gdt(std::string_view text) {
    const std::string s = kv::text::strip(valid_text(text));
    return START().match(s).has_value();
}

std::optional<GdtFrame> parse_frame(std::string_view text) {
    static const kv::Regex ambiguous_value(R"(^\s*(?:Ø)?\s*(\d+(?:[.,]\d+)?))");
    static const kv::Regex value(R"(^(Ø|φ|Φ|∅)?\s*(\d+(?:[.,]\d+)?))");
    // The bracketed form stands before the catch-all run, which would otherwise take the "(" of
    // "(M)" on its own.
    static const kv::Regex token(R"([A-Z]|\(\s*[A-Z]\s*\)|[^\sA-Z]+)");

    const std::string s = uncircle(kv::text::strip(valid_text(text)));
    auto m = START().match(s);
    if (!m) return std::nullopt;
    const std::string key = m->group(1);
    const StartKey* k = find_key(key);
    if (!k) return std::nullopt;

    // raw_rest keeps the character directly after the key for the test below; in rest the bars
    // between compartments are blanks.
    const std::string raw_rest = s.substr(static_cast<std::size_t>(m->end(0)));
    const std::string rest = kv::text::strip(kv::text::replace_all(raw_rest, "|", " "));

    // Needs no colon, a blank, bar or Ø right after the sign, and a value below 1. "∠ 0.05 A"
    // passes; "∠30°" fails on the 3 that follows the sign, and "∠ 30" on its value.
    if (is_ambiguous(key)) {
        if (kv::text::contains(rest, ":") || kv::text::contains(rest, "：")) return std::nullopt;
        if (raw_rest.empty()) return std::nullopt;
        std::size_t pos = 0;
        const char32_t c0 = kv::text::next_cp(raw_rest, pos);
        if (!(kv::text::py_isspace(c0) || c0 == U'|' || c0 == U'Ø')) return std::nullopt;
        auto nm = ambiguous_value.match(rest);
        if (!nm) return std::nullopt;
        if (!(read_number(nm->group(1)) < 1.0)) return std::nullopt;
    }

    // From here on the text counts as a frame, so trouble is reported through ok and note instead
    // of none.
    GdtFrame f;
    f.name = k->name;
    auto vm = value.match(rest);
    // A run of digits too long for a double is no tolerance value either.
    if (!vm || !std::isfinite(read_number(vm->group(2)))) {
        f.ok = false;
        f.note = "形位公差没读到公差值";
        return f;
    }
    f.diameter = vm->matched(1);
    f.tolerance = read_number(vm->group(2));

    // Capitals let typed "a b" match the token pattern and MODIFIERS as A and B.
    const std::string tail = kv::text::upper(rest.substr(static_cast<std::size_t>(vm->end(0))));
    std::vector<std::string> datums;
    for (const auto& t : token.finditer(tail)) {
        const std::string tok = kv::text::strip_chars(t.group(0), "() ");
        if (tok.empty()) continue;
        const std::u32string u = kv::text::to_u32(tok);
        if (u.size() == 1 && kv::text::py_isalpha(u[0])) {
            // A modifier letter counts as one only before the first datum: "M A F" gives modifier
            // M and datums A and F. The 0x80 test protects the narrowing cast, as U+4E45 would be
            // cut to 0x45, which is 'E'.
            if (datums.empty() && u[0] < 0x80 && MODIFIERS.find(static_cast<char>(u[0])) != std::string_view::npos)
                f.modifiers += tok;
            else
                datums.push_back(tok);
            continue;
        }
        // Separators between datums carry no entry of their own, so "A-B" gives the two datums A
        // and B.
        if (tok == "-" || tok == "/") continue;
        // Reading goes on after an unreadable part; a later one, or a datum complaint below,
        // replaces the note.
        f.ok = false;
        f.note = "形位公差里有看不懂的部分「" + tok + "」";
    }
    f.datums = datums;

    // An empty need_datum equals neither true nor false, so a 位置度 frame passes both tests with or
    // without datums.
    if (k->need_datum == true && datums.empty()) {
        f.ok = false;
        f.note = f.name + "要有基准，没读到基准字母";
    } else if (k->need_datum == false && !datums.empty()) {
        f.ok = false;
        f.note = f.name + "一般不带基准，读到了「" + kv::text::join(datums, " ") + "」，请核对";
    }
    return f;
}

}  // namespace kv::gdt
