/*
 * Turns one requirement clause into a TechReq with its inspection rows, and moves those records to
 * and from the JSON plan form. classify drives the work: it normalises the text, locates standard
 * references, blanks them, then tries a tolerance declaration, a "spec" clause, limits per
 * sub-clause, whole-clause kinds and finally plain text, and the first that fits decides the kind.
 * The word tables and patterns sit in a Rules object that is filled once from configuration and
 * then only read. Regex matches give byte offsets while the spans kept for standards and
 * sub-clauses are in code points, so each crossing between the two goes through text::cp_index or
 * text::byte_offset.
 */
#include "domain/techreq_internal.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/config.hpp"
#include "grammar/tolerance.hpp"
#include "util/errors.hpp"
#include "util/json_lookup.hpp"
#include "util/numfmt.hpp"
#include "util/text.hpp"

namespace kv::techreq {

using json = nlohmann::ordered_json;

namespace {

// ---------------------------------------------------------------- fixed patterns

const Regex& STD_RE() {
    // A year counts only as exactly four digits after a hyphen. "GB/T 9286-1998" gives no=9286 and
    // year=1998, while "GB/T 1804-m" gives no=1804 without a year and ends before "-m", which
    // leaves the grade for GRADE_DASH.
    static const Regex re(
        R"((?P<org>GB/T|JB/T|QC/T|HG/T|YB/T|GB|ISO)\s*(?P<no>\d+(?:\.\d+)*)(?:\s*-\s*(?P<year>\d{4}))?)");
    return re;
}
const Regex& GRADE_WORD() {
    // A grade letter followed by its grade word, found anywhere in the text it is given; group 1
    // holds the letter alone.
    static const Regex re(R"((M[1-4]|[A-H]|[fmcv])\s*(?:级|等级))");
    return re;
}
const Regex& GRADE_DASH() {
    // Meant for match() on the text right after a standard number, so it takes "-m" or " m" there.
    // The lookahead refuses a letter that begins something longer: the f of "-f7" is no grade.
    static const Regex re(R"(\s*-?\s*(M[1-4]|[A-H]|[fmcv])(?![A-Za-z0-9]))");
    return re;
}
const Regex& FLAT_TOL() {
    static const Regex re(R"(±\s*(\d+(?:\.\d+)?))");
    return re;
}
const Regex& CLAUSE() {
    // ASCII comma and semicolon are enough because normalize has already folded their full-width
    // forms; the ideographic full stop survives NFKC and is listed itself.
    static const Regex re(R"([^,;。]+)");
    return re;
}

// The group is non-capturing, so the text can be set inside any named group of the patterns below.
// The optional minus lets "-10~-5mm" read as -10 and -5.
constexpr std::string_view NUM = R"(-?\d+(?:\.\d+)?)";

// The words that may end the text in front of a limit; white space counts as one as well.
constexpr std::array<std::u32string_view, 12> NAME_TAIL_WORDS = {
    U"应控制在", U"控制在", U"应在", U"应为", U"应", U"须", U"需", U"要求", U"为", U"在", U"是", U":"};
constexpr std::u32string_view NAME_HEAD_CHARS = U"且并其及";

std::string where_key(std::string_view key) { return "配置 techreq 的 " + std::string(key); }

using kv::json_lookup::find_key;

const json& required(const json& cfg, std::string_view key) {
    return kv::json_lookup::required(cfg, key, [&] { return "配置 techreq 缺少 " + std::string(key); });
}

std::string as_text(const json& v, std::string_view where) {
    if (!v.is_string()) throw ValueError(std::string(where) + " 应是文字");
    return v.get<std::string>();
}

std::vector<std::string> text_list(const json& v, std::string_view key) {
    if (!v.is_array()) throw ValueError(where_key(key) + " 应是列表");
    std::vector<std::string> out;
    for (const auto& item : v) out.push_back(as_text(item, where_key(key) + " 的一项"));
    return out;
}

// Pairs in a vector keep the order of the configuration object. That order has meaning later: unit
// lookup stops at the first equal key, whereas in the warning table the last word found supplies
// the note.
std::vector<std::pair<std::string, std::string>> text_map(const json& v, std::string_view key) {
    if (!v.is_object()) throw ValueError(where_key(key) + " 应是对象");
    std::vector<std::pair<std::string, std::string>> out;
    for (auto it = v.begin(); it != v.end(); ++it)
        out.emplace_back(it.key(), as_text(it.value(), where_key(key) + " 的 " + it.key()));
    return out;
}

// The lookahead keeps a unit from matching the front of a longer Latin word: with "m" in the table
// but not "mol", "5mol" gives no unit m. The callers add the named group and decide whether the
// unit is optional.
std::string unit_group(const std::vector<std::pair<std::string, std::string>>& units) {
    std::vector<std::string> keys;
    for (const auto& [k, _] : units) keys.push_back(k);
    std::string a = detail::alts(keys);
    // No (non-empty) unit word: the group must match nothing, never the empty text.
    if (a.empty()) a = "(?!)";
    return "(?:" + a + ")(?![A-Za-z])";
}

// The two suffix words are tested here because UPPER_OPS lists only words that stand before the
// number. False stands for a lower limit, which holds because the argument is text captured by an
// op group, such as 以上 or a word of LOWER_OPS.
bool is_upper_word(std::string_view op) {
    if (op == "以下" || op == "以内") return true;
    return std::find(UPPER_OPS.begin(), UPPER_OPS.end(), op) != UPPER_OPS.end();
}

double to_number(const std::string& digits) {
    // Captured text is always well-formed decimal text (any Unicode decimal digits).
    auto v = num::parse_float(digits);
    return v.value_or(0.0);
}

// Cuts bytes a to b, not code points. It needs a <= b and a <= s.size(): substr throws for a start
// past the end, and a smaller b would wrap around to a huge length.
std::string ucut(std::string_view s, std::size_t a, std::size_t b) {
    return std::string(s.substr(a, b - a));
}

}  // namespace

// ---------------------------------------------------------------- records <-> plan file

json to_json(const TechCheck& c) {
    json j = json::object();
    j["kind"] = c.kind;
    j["name"] = c.name;
    // A side without a limit is written as null, which keeps it apart from a limit of 0 and is
    // read back by opt_number as no limit.
    j["lsl"] = c.lsl ? json(*c.lsl) : json(nullptr);
    j["usl"] = c.usl ? json(*c.usl) : json(nullptr);
    j["unit"] = c.unit;
    j["source"] = c.source;
    j["confidence"] = c.confidence;
    j["note"] = c.note;
    return j;
}

json to_json(const TechReq& r) {
    json j = json::object();
    j["seq"] = r.seq ? json(*r.seq) : json(nullptr);
    j["raw"] = r.raw;
    j["kind"] = r.kind;
    json checks = json::array();
    for (const auto& c : r.checks) checks.push_back(to_json(c));
    j["checks"] = std::move(checks);
    j["standards"] = r.standards;
    j["tolerance"] = r.tolerance ? *r.tolerance : json(nullptr);
    j["confidence"] = r.confidence;
    j["note"] = r.note;
    return j;
}

namespace {

const json* field(const json& j, std::string_view key) { return kv::json_lookup::find_key(j, key); }

// Missing and wrongly typed keys raise different errors; null counts as wrongly typed here. An
// empty string is accepted.
std::string req_text(const json& j, std::string_view key, std::string_view what) {
    const json* v = field(j, key);
    if (!v) throw KeyError(std::string(what) + "缺少 " + std::string(key));
    if (!v->is_string()) throw ValueError(std::string(what) + "的 " + std::string(key) + " 应是文字");
    return v->get<std::string>();
}

// Absent and null both give the empty text, so a caller can't tell them apart.
std::string opt_text(const json& j, std::string_view key, std::string_view what) {
    const json* v = field(j, key);
    if (!v || v->is_null()) return {};
    if (!v->is_string()) throw ValueError(std::string(what) + "的 " + std::string(key) + " 应是文字");
    return v->get<std::string>();
}

// Integers and floating values both pass as numbers; a boolean or a number written as text raises
// ValueError. An absent or null key gives no value, which the callers keep for limits and replace
// by CONF_OK for confidence.
std::optional<double> opt_number(const json& j, std::string_view key, std::string_view what) {
    const json* v = field(j, key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_number()) throw ValueError(std::string(what) + "的 " + std::string(key) + " 应是数字");
    return v->get<double>();
}

}  // namespace

TechCheck check_from_json(const json& j) {
    constexpr std::string_view what = "检验项记录";
    if (!j.is_object()) throw ValueError("检验项记录应是对象");
    TechCheck c;
    c.kind = req_text(j, "kind", what);
    c.name = req_text(j, "name", what);
    c.lsl = opt_number(j, "lsl", what);
    c.usl = opt_number(j, "usl", what);
    c.unit = opt_text(j, "unit", what);
    c.source = opt_text(j, "source", what);
    c.confidence = opt_number(j, "confidence", what).value_or(dimparse::CONF_OK);
    c.note = opt_text(j, "note", what);
    return c;
}

TechReq req_from_json(const json& j) {
    constexpr std::string_view what = "技术要求记录";
    if (!j.is_object()) throw ValueError("技术要求记录应是对象");
    TechReq r;
    const json* seq = field(j, "seq");
    // The key must be present even for an unnumbered clause, which carries null and leaves r.seq
    // empty.
    if (!seq) throw KeyError("技术要求记录缺少 seq");
    if (!seq->is_null()) {
        if (seq->is_number_integer()) {
            r.seq = seq->get<long long>();
        } else if (seq->is_number_float()) {
            // A whole number stored as a float is accepted: 3.0 becomes 3. Comparing the converted
            // integer with the original rejects 3.5, and the checked conversion rejects values
            // that have no integer form.
            double d = seq->get<double>();
            auto i = num::to_int_checked(d);
            if (!i || static_cast<double>(*i) != d) throw ValueError("技术要求记录的 seq 应是整数");
            r.seq = *i;
        } else {
            throw ValueError("技术要求记录的 seq 应是整数");
        }
    }
    r.raw = req_text(j, "raw", what);
    r.kind = req_text(j, "kind", what);
    // An absent list means no rows, but null is refused here, unlike in the standards and
    // tolerance fields below, where null counts as absent. An error in one row ends the whole
    // read.
    if (const json* cs = field(j, "checks")) {
        if (!cs->is_array()) throw ValueError("技术要求记录的 checks 应是列表");
        for (const auto& c : *cs) r.checks.push_back(check_from_json(c));
    }
    if (const json* ss = field(j, "standards"); ss && !ss->is_null()) {
        if (!ss->is_array()) throw ValueError("技术要求记录的 standards 应是列表");
        for (const auto& s : *ss) {
            if (!s.is_string()) throw ValueError("技术要求记录的 standards 应是文字列表");
            r.standards.push_back(s.get<std::string>());
        }
    }
    // The declaration object is taken over whole and its keys are not examined, so a record with
    // further keys, such as a table, survives the round trip.
    if (const json* t = field(j, "tolerance"); t && !t->is_null()) {
        if (!t->is_object()) throw ValueError("技术要求记录的 tolerance 应是对象");
        r.tolerance = *t;
    }
    r.confidence = opt_number(j, "confidence", what).value_or(dimparse::CONF_OK);
    r.note = opt_text(j, "note", what);
    return r;
}

// ---------------------------------------------------------------- rule object

namespace detail {

// Builds a regex alternation with the longest words first, since the first alternative that fits
// wins: if "m" stood before "min" in the time units, "15min" would be read as 15 m. The sort is
// stable, so words of equal length keep their given order. Empty words are dropped because an
// empty alternative matches everywhere. No words at all give "", for which the callers substitute
// a pattern that can't match.
std::string alts(const std::vector<std::string>& words) {
    std::vector<std::pair<std::size_t, std::string>> ws;
    for (const auto& w : words)
        if (!w.empty()) ws.emplace_back(text::length(w), w);
    std::stable_sort(ws.begin(), ws.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string out;
    for (std::size_t i = 0; i < ws.size(); ++i) {
        if (i) out += "|";
        out += Regex::escape(ws[i].second);
    }
    return out;
}

}  // namespace detail

// The references kw, un and ts point into the member copy, not into the argument, so cfg must stay
// unchanged while the tables are read. A missing optional table leaves its list empty, and
// patterns that depend on it simply find nothing.
Rules::Rules(const json& config) : cfg(config) {
    if (!cfg.is_object()) throw ValueError("配置 techreq 应是对象");
    const json& kw = required(cfg, "keywords");
    const json& un = required(cfg, "units");
    const json& ts = required(cfg, "tolerance_standards");
    if (!kw.is_object()) throw ValueError(where_key("keywords") + " 应是对象");
    for (auto it = kw.begin(); it != kw.end(); ++it)
        keywords.emplace_back(it.key(), text_list(it.value(), "keywords." + it.key()));
    if (const json* w = find_key(cfg, "warn")) warn = text_map(*w, "warn");
    units = text_map(un, "units");
    tol_standards = text_list(ts, "tolerance_standards");
    if (const json* s = find_key(cfg, "standards")) standard_names = text_map(*s, "standards");
    std::vector<std::string> prefix;
    if (const json* p = find_key(cfg, "prefix_units")) prefix = text_list(*p, "prefix_units");

    const std::string U = unit_group(units);
    std::string pa = detail::alts(prefix);
    // "(?!)" fails at every position, so an empty table switches prefix_range off. An empty group
    // would instead let that pattern match any two numbers with a separator.
    const std::string P = "(?:" + (pa.empty() ? std::string("(?!)") : pa) + ")";
    // Upper and lower words share one alternation, so a single pattern covers both directions;
    // find_checks asks is_upper_word which side the captured word sets.
    std::vector<std::string> ops(UPPER_OPS.begin(), UPPER_OPS.end());
    ops.insert(ops.end(), LOWER_OPS.begin(), LOWER_OPS.end());
    const std::string OPS = detail::alts(ops);
    const std::string N(NUM);
    const std::string SEP = R"((?:~|-|至|到))";

    // The order of the add calls matters: find_checks uses a pattern's position to choose between
    // hits of equal start and length, and it picks its branch by the name given here.
    auto add = [this](const char* name, const std::string& pat) {
        patterns.emplace_back(name, std::make_shared<const Regex>(pat));
    };
    // The second number must have a unit, the first may: "10~20mm" and "10mm~20mm" both match. In
    // these raw literals the leading ")" closes the group opened in the piece before, so the
    // pieces have to be edited as one chain.
    add("range", "(?P<a>" + N + R"()\s*(?P<ua>)" + U + R"()?\s*)" + SEP + R"(\s*(?P<b>)" + N +
                     R"()\s*(?P<ub>)" + U + ")");
    // Here the unit stands before the two numbers and none is expected after them.
    add("prefix_range",
        "(?P<pu>" + P + R"()\s*(?P<a>)" + N + R"()\s*)" + SEP + R"(\s*(?P<b>)" + N + ")");
    // A unit may follow the nominal value, the tolerance, both or neither, hence the two groups un
    // and u.
    add("sym", "(?P<n>" + N + R"()\s*(?P<un>)" + U + R"()?\s*±\s*(?P<t>\d+(?:\.\d+)?)\s*(?P<u>)" +
                   U + ")?");
    // Also matches inside "10±0.1", but there the sym hit starts earlier and covers it, so this
    // one counts only where no nominal value precedes the sign.
    add("bare_sym", R"(±\s*(?P<t>\d+(?:\.\d+)?)\s*(?P<u>)" + U + ")?");
    add("cmp", "(?P<op>" + OPS + R"()\s*(?P<n>)" + N + R"()\s*(?P<u>)" + U + ")?");
    // The unit is mandatory between the number and the word: "5mm以下" matches, "5以下" does not.
    add("cmp_suffix", "(?P<n>" + N + R"()\s*(?P<u>)" + U + R"()\s*(?P<op>以下|以内|以上))");
    // A time the clause holds for ("保持15min", in one of the time units): at least that long.
    if (const json* h = find_key(cfg, "hold_words")) hold_words = text_map(*h, "hold_words");
    std::vector<std::string> holds;
    for (const auto& [word, name] : hold_words) holds.push_back(word);
    std::vector<std::string> times;
    if (const json* t = find_key(cfg, "time_units")) times = text_list(*t, "time_units");
    const std::string H = detail::alts(holds), T = detail::alts(times);
    // The time unit is mandatory, so a hold word followed by a bare number is no hit. Either list
    // being empty disables the pattern.
    hold = std::make_shared<const Regex>("(?P<op>" + (H.empty() ? std::string("(?!)") : H) + R"()\s*(?P<n>)" + N +
                                         R"()\s*(?P<u>)" + (T.empty() ? std::string("(?!)") : T) + ")");
    if (const json* q = find_key(cfg, "quantity_units")) quantity_units = text_map(*q, "quantity_units");
    if (const json* c = find_key(cfg, "coating_words")) coating_words = text_list(*c, "coating_words");
    // implied_unit stops at the first word that ends the name, so the longer and more specific
    // words have to come first.
    std::stable_sort(quantity_units.begin(), quantity_units.end(),
                     [](const auto& a, const auto& b) { return text::length(a.first) > text::length(b.first); });
    bare_range = std::make_shared<const Regex>("(?P<a>" + N + R"()\s*)" + SEP + R"(\s*(?P<b>)" + N + ")");
    // Finds a number with a unit whatever the words around it; classify uses it last, to notice
    // values that no limit pattern took.
    loose_number = std::make_shared<const Regex>(R"(\d+(?:\.\d+)?\s*)" + U);
}

// Compares exactly after trimming, so case matters. Both ends of a range go through this table,
// which lets two spellings of one unit count as equal.
std::string Rules::unit(const std::optional<std::string_view>& t) const {
    if (!t || t->empty()) return {};
    std::string s = text::strip(*t);
    for (const auto& [k, v] : units)
        if (k == s) return v;
    return s;
}

// No value and an empty unit lead to different results in find_checks: without a value a bare
// range is dropped, while with "" it becomes a row marked for confirmation. The coating test looks
// at the whole name, not just its end.
std::optional<std::string> Rules::implied_unit(std::string_view name) const {
    for (const auto& [word, u] : quantity_units) {
        if (word.empty() || !text::ends_with(name, word)) continue;
        for (const auto& c : coating_words)
            if (!c.empty() && text::contains(name, c)) return std::string();
        return u;
    }
    return std::nullopt;
}

// The shared empty list makes it possible to return a reference for an unknown kind. Other results
// point into this object and are valid as long as it lives.
const std::vector<std::string>& Rules::words(std::string_view kind) const {
    static const std::vector<std::string> none;
    for (const auto& [k, v] : keywords)
        if (k == kind) return v;
    return none;
}

const Rules& default_rules() {
    static config::Cached<Rules> cache([] { return Rules(config::load("techreq")); });
    return cache.get();
}

// ---------------------------------------------------------------- normalisation

std::string normalize(std::string_view input) {
    static const Regex shi(R"((?<=\d)\s*士\s*(?=\d))");
    static const Regex slash_t(R"((?<![A-Za-z])([A-Z]{2})\s*/\s*T)");
    static const Regex ws(R"(\s+)");
    std::string s = text::nfkc(input);
    for (const char* d : {"\u2212", "\u2013", "\u2014", "\uFE63"}) s = text::replace_all(s, d, "-");
    s = text::replace_all(s, "\u30FB", "\u00B7");
    // Only a 士 with digits on both sides is replaced: "10士0.1" becomes "10±0.1", while the
    // character inside a word stays.
    s = shi.sub("±", s);
    // STD_RE allows no space around the slash, so "GB / T 1804" would go unrecognised without this
    // step.
    s = slash_t.sub(R"(\1/T)", s);
    s = ws.sub(" ", s);
    return text::strip(s);
}

// ---------------------------------------------------------------- limits in a clause

namespace detail {

// Works on code points so that one Chinese character is one element. "且深度应控制在" loses 且 at the
// front and 应控制在 at the end and gives "深度"; a text made up wholly of such words gives "".
std::string strip_name(std::string_view input) {
    std::u32string s = text::to_u32(input);
    std::size_t head = 0;
    while (head < s.size() &&
           (NAME_HEAD_CHARS.find(s[head]) != std::u32string_view::npos || text::py_isspace(s[head])))
        ++head;
    s.erase(0, head);
    // The longest trailing run of tail words: the leftmost place from which the rest of the
    // text splits wholly into tail words (scanned right to left, linear in the length).
    const std::size_t n = s.size();
    // ok[i] says that the text from i to the end splits wholly into tail words. Peeling words off
    // the end one by one would not do: in "深度应控制在", 在 alone would go and leave "深度应控制". Here ok is
    // set at 5 (在), 3 (控制在) and 2 (应控制在), so the cut is at 2.
    std::vector<char> ok(n + 1, 0);
    ok[n] = 1;
    std::size_t cut = n;
    for (std::size_t i = n; i-- > 0;) {
        bool good = text::py_isspace(s[i]) && ok[i + 1];
        for (std::size_t w = 0; !good && w < NAME_TAIL_WORDS.size(); ++w) {
            const auto word = NAME_TAIL_WORDS[w];
            if (i + word.size() <= n && ok[i + word.size()] &&
                std::u32string_view(s).substr(i, word.size()) == word)
                good = true;
        }
        ok[i] = good ? 1 : 0;
        // i runs downwards, so the last assignment is the leftmost good position.
        if (good) cut = i;
    }
    return text::from_u32(std::u32string_view(s).substr(0, cut));
}

// Collects the hits of every pattern, orders them, and accepts them from left to right without
// overlap. The clause should be one normalised sub-clause with the standards blanked. Rows may
// come back with an empty name, which classify fills in.
std::vector<TechCheck> find_checks(std::string_view clause, const Rules& rules) {
    struct Hit {
        std::ptrdiff_t start;
        std::ptrdiff_t neg_len;
        std::size_t kind;
        Match m;
    };
    std::vector<Hit> hits;
    for (std::size_t k = 0; k < rules.patterns.size(); ++k) {
        for (auto& m : rules.patterns[k].second->finditer(clause)) {
            if (m.end() <= m.start()) continue;  // an empty match states no limit
            hits.push_back({m.start(), m.start() - m.end(), k, m});
        }
    }
    const std::size_t HOLD = rules.patterns.size();  // the hold pattern, after the limit patterns
    const std::size_t BARE = HOLD + 1;               // then the range without a unit
    if (rules.hold)
        for (auto& m : rules.hold->finditer(clause))
            if (m.end() > m.start()) hits.push_back({m.start(), m.start() - m.end(), HOLD, m});
    if (rules.bare_range)
        for (auto& m : rules.bare_range->finditer(clause))
            if (m.end() > m.start()) hits.push_back({m.start(), m.start() - m.end(), BARE, m});
    // Earlier start first, then the longer hit, since the length is stored negated; the stable
    // sort settles full ties by pattern order. For "10~20mm" the range hit and the unitless range
    // start together, and the longer one with its unit wins.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.neg_len < b.neg_len;
    });

    std::vector<TechCheck> checks;
    std::ptrdiff_t last_end = 0;
    for (const auto& h : hits) {
        // The hit overlaps text that an accepted hit has already used, as "±0.1mm" does within
        // "10±0.1mm".
        if (h.start < last_end) continue;
        const Match& m = h.m;
        static const std::string hold_kind = "hold", bare_kind = "bare_range";
        const std::string& kind = h.kind == HOLD   ? hold_kind
                                  : h.kind == BARE ? bare_kind
                                                   : rules.patterns[h.kind].first;
        // The name is what lies between the previous accepted limit and this one, less its linking
        // words.
        std::string name =
            strip_name(clause.substr(static_cast<std::size_t>(last_end), static_cast<std::size_t>(h.start - last_end)));
        // The unit the quantity named just before the value implies, if any.
        const std::optional<std::string> implied = rules.implied_unit(name);
        // last_end is not moved here, so the skipped numbers stay part of the text from which the
        // next name is cut, and hits starting inside them can still be accepted.
        if (kind == "bare_range" && !implied) continue;  // no quantity: the numbers may be anything
        TechCheck c;
        c.kind = "measurable";
        c.source = text::strip(m.group(0));
        if (kind == "range" || kind == "prefix_range" || kind == "bare_range") {
            double a = to_number(m.group("a"));
            double b = to_number(m.group("b"));
            if (kind != "bare_range") c.unit = rules.unit(m.group_opt(kind == "range" ? "ub" : "pu"));
            bool mixed = false;
            if (kind == "range") {
                auto ua = m.group_opt("ua");
                // Compared after the table lookup, so that two spellings of one unit don't count
                // as mixed.
                mixed = ua && !ua->empty() && rules.unit(*ua) != c.unit;
            }
            if (mixed) {
                // The ends are in different units: ordering them as plain numbers would give
                // wrong limits, so none are set and a person reads the range.
                c.confidence = dimparse::CONF_PARTIAL;
                c.note = "范围两端单位不一致，需人工确认";
            } else {
                // The ends may be written in either order: "20~10mm" gives 10 to 20.
                c.lsl = std::min(a, b);
                c.usl = std::max(a, b);
            }
        } else if (kind == "sym") {
            double n = to_number(m.group("n"));
            double t = to_number(m.group("t"));
            auto u = m.group_opt("u");
            auto un = m.group_opt("un");
            bool has_u = u && !u->empty();
            bool has_un = un && !un->empty();
            // The unit after the tolerance takes precedence and the nominal value's unit fills in:
            // "10mm±0.1" is recorded in mm with limits 9.9 and 10.1.
            c.unit = rules.unit(has_u ? u : un);
            if (has_u && has_un && rules.unit(*un) != c.unit) {
                // "10mm±0.1cm": nominal and tolerance in different units.
                c.confidence = dimparse::CONF_PARTIAL;
                c.note = "名义值和公差单位不一致，需人工确认";
            } else {
                // Rounding removes binary residue: 0.3 - 0.1 is 0.19999999999999998 as doubles and
                // should be recorded as 0.2.
                c.lsl = num::round6(n - t);
                c.usl = num::round6(n + t);
            }
        } else if (kind == "bare_sym") {
            double t = to_number(m.group("t"));
            // Without a nominal value the limits are deviations around zero: "±0.1" gives -0.1 to
            // 0.1.
            c.lsl = -t;
            c.usl = t;
            c.unit = rules.unit(m.group_opt("u"));
        } else if (kind == "hold") {
            c.lsl = to_number(m.group("n"));
            c.unit = rules.unit(m.group_opt("u"));
        } else {  // cmp, cmp_suffix
            double n = to_number(m.group("n"));
            // Strict and inclusive words set the same bound: "<5mm" and "≤5mm" both give an upper
            // limit of 5.
            if (is_upper_word(m.group("op")))
                c.usl = n;
            else
                c.lsl = n;
            c.unit = rules.unit(m.group_opt("u"));
        }
        // A written unit takes precedence over an implied one. With 深 mapped to mm, "深10~12"
        // passes as a bare range named 深 and becomes 10 to 12 mm; an implied "" leaves the unit
        // empty and the row is marked just below.
        if (c.unit.empty() && kind != "hold" && implied) c.unit = *implied;
        if (c.unit.empty()) {
            c.confidence = dimparse::CONF_PARTIAL;
            c.note = "没写单位，需人工确认";
        }
        // Hundreds of digits overflow a double: keep the row, but without infinite limits.
        if ((c.lsl && !std::isfinite(*c.lsl)) || (c.usl && !std::isfinite(*c.usl))) {
            c.lsl.reset();
            c.usl.reset();
            c.confidence = dimparse::CONF_PARTIAL;
            c.note = "数值太大，读不出上下限，需人工确认";
        }
        if (kind == "hold") {
            // what the time is of: the words before it, then the time's own name
            const std::string op = m.group("op");
            std::string of;
            for (const auto& [word, what] : rules.hold_words)
                if (word == op) of = what;
            name = name.empty() ? of : name + " " + of;
        }
        // A limit without words of its own continues the previous quantity: in "深≥5mm≤8mm" the
        // second row is named 深 too. This must run before push_back, while back() is still the
        // previous row.
        if (!name.empty())
            c.name = std::move(name);
        else if (!checks.empty())
            c.name = checks.back().name;
        checks.push_back(std::move(c));
        last_end = m.end();
    }
    return checks;
}

// The part between name and value is at most eight steps, each an upper-limit phrase or one
// character that doesn't begin a lower-limit word. "平面度不小于0.05mm" therefore fails here and
// find_checks reads it as a lower limit. The final lookahead also stops the number from being cut
// short: for "0.02~0.05" the range test rejects 0.02, and falling back to 0.0 fails on the digit
// that follows.
std::vector<TechCheck> find_geometric_checks(std::string_view clause) {
    // A characteristic named in words, the linking words of an upper limit (never those of a lower
    // one), an optional diameter sign and the value, not the start of a range: "键槽对称度0.02",
    // "同轴度公差为Ø0.03", "平面度不大于0.05mm".
    static const Regex re(
        "(?P<name>径向圆跳动|端面圆跳动|斜向圆跳动|径向全跳动|端面全跳动|径向跳动|端面跳动|线轮廓度|面轮廓度|"
        "圆柱度|直线度|平面度|平行度|垂直度|倾斜度|位置度|同轴度|同心度|对称度|圆跳动|全跳动|跳动|圆度)"
        "(?P<mid>(?:不大于|不超过|不高于|<=|(?!不小于|不低于|大于|高于|至少|最小|>)[^\\d,;。±~<>≥≧])"
        "{0,8}?)(?:<\\s*)?(?:[ØΦφ⌀∅]\\s*)?(?P<v>\\d+(?:\\.\\d+)?)(?!\\s*(?:~|-|至|到)\\s*\\d)\\s*"
        "(?P<u>mm|毫米|μm|um|微米)?(?![\\d.A-Za-z])");
    // Folds the run-out variants onto two names. Neither target is itself a key, so the loop can't
    // rename a row twice.
    static const std::vector<std::pair<std::string_view, std::string_view>> canonical = {
        {"径向圆跳动", "圆跳动"}, {"端面圆跳动", "圆跳动"}, {"斜向圆跳动", "圆跳动"}, {"径向跳动", "圆跳动"},
        {"端面跳动", "圆跳动"},   {"跳动", "圆跳动"},       {"径向全跳动", "全跳动"}, {"端面全跳动", "全跳动"}};
    std::vector<TechCheck> out;
    for (const Match& m : re.finditer(clause)) {
        TechCheck c;
        c.kind = "gdt";
        c.name = m.group("name");
        for (const auto& [word, name] : canonical)
            if (c.name == word) c.name = std::string(name);
        double v = to_number(m.group("v"));
        const std::string u = m.group_opt("u").value_or("");
        // the value is kept in millimetres, whichever length unit it was written in
        if (u == "μm" || u == "um" || u == "微米") v = num::round6(v / 1000);
        // A value without a unit is taken as millimetres as well: "对称度0.02" gives 0 to 0.02, and
        // "平面度30μm" gives 0 to 0.03.
        c.unit = "mm";
        // An overflowed value makes no row here. If the sub-clause yields no other geometric row,
        // classify goes on to find_checks.
        if (!std::isfinite(v)) continue;
        // Like the frame it stands for: a zone from nothing up to the value.
        c.lsl = 0.0;
        c.usl = v;
        c.source = text::strip(m.group(0));
        out.push_back(std::move(c));
    }
    return out;
}

// ---------------------------------------------------------------- standards and declarations

std::vector<StdMatch> find_standards(std::string_view s) {
    std::vector<StdMatch> out;
    for (const auto& m : STD_RE().finditer(s)) {
        StdMatch sm;
        sm.org = m.group("org");
        sm.no = m.group("no");
        sm.year = m.group_opt("year");
        // Converted to code points because classify blanks these spans in a UTF-32 copy. In "按GB/T
        // 1804" the match covers bytes 3 to 12 but code points 1 to 10.
        sm.start = text::cp_index(s, static_cast<std::size_t>(m.start()));
        sm.end = text::cp_index(s, static_cast<std::size_t>(m.end()));
        out.push_back(std::move(sm));
    }
    return out;
}

// Joins with exactly one space however the text was spaced, so "GB/T1804" and "GB/T 1804" give the
// same key.
std::string std_key(const StdMatch& m) { return m.org + " " + m.no; }

std::string std_entry(const StdMatch& m) {
    std::string e = std_key(m);
    if (m.year) e += "-" + *m.year;
    return e;
}

// Returns a record if the clause declares a general tolerance, else no value. The first reference
// in text order that belongs to a configured tolerance standard is the one declared; its grade, or
// a flat value, is then sought around it.
std::optional<json> tolerance_decl(std::string_view s, const std::vector<StdMatch>& stds,
                                   const Rules& rules) {
    const StdMatch* tol = nullptr;
    for (const auto& m : stds) {
        for (const auto& t : rules.tol_standards) {
            if (t.empty()) continue;
            // The added dot admits parts of a standard but not longer numbers: for 1804, "1804.1"
            // fits and "18040" does not.
            if (m.no == t || text::starts_with(m.no, t + ".")) {
                tol = &m;
                break;
            }
        }
        if (tol) break;
    }
    const bool weizhu = text::contains(s, "未注");
    const bool gongcha = text::contains(s, "公差");
    // A note under a caption of the general tolerance (in the words of other drawing standards as
    // well) that gives its own value or table.
    const bool caption = kv::tolerance::holds_caption(s);
    if (caption && !tol)
        if (auto own = kv::tolerance::read_note(s)) return own;
    // Without a known standard both words are needed, even under a caption whose note gave no
    // record. With one, either word or a caption is enough, but a mere reference to the standard
    // is not a declaration.
    if (!tol && !(weizhu && gongcha)) return std::nullopt;
    if (tol && !(weizhu || gongcha || caption)) return std::nullopt;

    std::optional<std::string> grade;
    if (tol) {
        // The text after the standard is tried first, since a grade normally follows its number;
        // the whole text comes last, for a grade written ahead of it. In "未注公差按GB/T 1804-m" the
        // rest is "-m", GRADE_WORD finds nothing and GRADE_DASH gives m.
        std::string rest(s.substr(std::min(s.size(), text::byte_offset(s, tol->end))));
        if (auto g = GRADE_WORD().search(rest))
            grade = g->group(1);
        else if (auto d = GRADE_DASH().match(rest))
            grade = d->group(1);
        else if (auto w = GRADE_WORD().search(s))
            grade = w->group(1);
    } else if (auto g = GRADE_WORD().search(s)) {
        grade = g->group(1);
    }

    if (!tol) {
        if (auto f = FLAT_TOL().search(s)) {
            double v = to_number(f->group(1));
            // A flat value is accepted only below 1. With "±2" the code falls through to a record
            // without standard or value, which classify marks for confirmation unless a grade and
            // standard are both known.
            if (v < 1) {
                json rec = json::object();
                rec["standard"] = nullptr;
                rec["grade"] = nullptr;
                rec["value"] = v;
                return rec;
            }
        }
    }
    json rec = json::object();
    rec["standard"] = tol ? json(std_entry(*tol)) : json(nullptr);
    rec["grade"] = grade ? json(*grade) : json(nullptr);
    return rec;
}

}  // namespace detail

// ---------------------------------------------------------------- classification

namespace {

// Plain substring search: a word counts inside a longer word too, and a kind without a list
// matches nothing.
bool has_word(const Rules& rules, std::string_view kind, std::string_view text) {
    for (const auto& w : rules.words(kind))
        if (text.find(w) != std::string_view::npos) return true;
    return false;
}

// Appends instead of replacing, so a note from the warning table stays readable in front.
void add_note(std::string& note, std::string_view piece) {
    if (!note.empty()) note += "；";
    note += piece;
}

// One span serves both texts because blanking swaps each code point for one blank. Byte offsets
// would hold only while every blanked character is a single byte.
struct SubClause {
    std::string text;       // the sub-clause as cut from the blanked text
    std::size_t cp_start;   // code-point span in both texts
    std::size_t cp_end;
};

std::vector<SubClause> sub_clauses(const std::string& blanked) {
    std::vector<SubClause> out;
    for (const auto& m : CLAUSE().finditer(blanked)) {
        out.push_back({m.group(0), text::cp_index(blanked, static_cast<std::size_t>(m.start())),
                       text::cp_index(blanked, static_cast<std::size_t>(m.end()))});
    }
    return out;
}

// A declaration or a clause of kind "spec" is listed without inspection rows; when it also
// states limits, the inspector is told so instead of the values silently dropping out.
// In a declaration a bare "±0.1" is the declared general tolerance itself, not a limit to check.
void flag_unlisted_limits(TechReq& req, const std::string& blanked, const Rules& rules,
                          bool is_declaration) {
    std::vector<std::string> sources;
    for (const auto& sc : sub_clauses(blanked))
        for (const auto& c : detail::find_checks(sc.text, rules)) {
            if (is_declaration && text::starts_with(c.source, "±")) continue;
            sources.push_back(c.source);
        }
    // Without stated limits the confidence and note set so far stay as they are; otherwise the
    // kind is still the caller's, and only those two fields change.
    if (sources.empty()) return;
    req.confidence = dimparse::CONF_PARTIAL;
    add_note(req.note, "这条还写有上下限「" + text::join(sources, "」「") +
                           "」，没有列为检验项，需人工确认是否要检");
}

}  // namespace

// The order of the tests is part of the result. A declaration or "spec" clause returns before any
// limit is turned into a row, so its numbers can at most appear in a note.
TechReq classify(std::string_view raw, std::optional<long long> seq, const Rules* rules_in) {
    const Rules& rules = rules_in ? *rules_in : default_rules();
    const std::string s = normalize(raw);
    TechReq req;
    req.seq = seq;
    req.raw = std::string(raw);
    req.kind = "text";

    const std::vector<detail::StdMatch> stds = detail::find_standards(s);
    for (const auto& m : stds) req.standards.push_back(detail::std_entry(m));

    // The standards' characters become blanks, so that their numbers are never read as limits.
    std::string blanked;
    {
        std::u32string u = text::to_u32(s);
        // Blanks replace characters one for one, so later positions don't shift: "按GB/T 1804-m"
        // keeps 按, gets nine blanks and keeps "-m".
        for (const auto& m : stds)
            for (std::size_t i = m.start; i < m.end && i < u.size(); ++i) u[i] = U' ';
        blanked = text::from_u32(u);
    }

    // There is no break, so when several warning words occur, the note of the last one in the
    // table stands.
    for (const auto& [word, note] : rules.warn) {
        if (s.find(word) != std::string::npos) {
            req.confidence = dimparse::CONF_PARTIAL;
            req.note = note;
        }
    }

    if (auto decl = detail::tolerance_decl(s, stds, rules)) {
        req.kind = "tolerance_decl";
        // True for a missing key, null or empty text, so records from read_note and from the
        // standard branch can be judged alike.
        auto text_or_empty = [&](const char* k) {
            auto it = decl->find(k);
            return it == decl->end() || it->is_null() || (it->is_string() && it->get<std::string>().empty());
        };
        auto vit = decl->find("value");
        bool has_value = vit != decl->end() && !vit->is_null();
        // The drawing's own table: every number of the note is one of its rows.
        const bool table = decl->contains("table");
        // A declaration is complete with both standard and grade, with a value, or with a table.
        // Otherwise this note replaces one set by a warning word.
        if ((text_or_empty("standard") || text_or_empty("grade")) && !has_value && !table) {
            req.confidence = dimparse::CONF_PARTIAL;
            req.note = "未注公差声明没认全标准号或等级，需人工确认";
        }
        // The move empties decl, so has_value and table have to be worked out before this point.
        req.tolerance = std::move(*decl);
        if (!table) flag_unlisted_limits(req, blanked, rules, true);
        return req;
    }

    if (has_word(rules, "spec", s)) {
        req.kind = "spec";
        flag_unlisted_limits(req, blanked, rules, false);
        return req;
    }

    // The fallback name for rows without a quantity: "技术要求第3条" for item 3, and the bare words when
    // the number is absent or 0.
    const std::string unnamed =
        (seq && *seq != 0) ? "技术要求第" + num::int_str(*seq) + "条" : std::string("技术要求");
    for (const auto& sc : sub_clauses(blanked)) {
        // The geometric reading goes first because find_checks would also match "平面度不大于0.05mm" and
        // record a plain upper limit without the zero lower end.
        auto found = detail::find_geometric_checks(sc.text);
        if (found.empty()) found = detail::find_checks(sc.text, rules);
        for (auto& c : found)
            if (c.name.empty()) c.name = unnamed;
        if (!found.empty()) {
            for (auto& c : found) req.checks.push_back(std::move(c));
        } else if (has_word(rules, "test", sc.text)) {
            // The words are cut from s, not from the blanked text, so the name of a standard that
            // describes the test stays in the row. Byte positions are worked out anew because the
            // span is in code points.
            std::size_t a = text::byte_offset(s, sc.cp_start);
            std::size_t b = text::byte_offset(s, sc.cp_end);
            std::string span = text::strip(ucut(s, std::min(a, s.size()), std::min(b, s.size())));
            TechCheck t;
            t.kind = "test";
            t.name = span;
            t.source = span;
            req.checks.push_back(std::move(t));
        }
    }

    bool measurable = std::any_of(req.checks.begin(), req.checks.end(),
                                  [](const TechCheck& c) { return c.kind == "measurable" || c.kind == "gdt"; });
    if (measurable) {
        req.kind = "measurable";
        // The clause is only as certain as its least certain row; a confidence already lowered by
        // a warning word is kept as well. Test rows found beside the limits stay in the list.
        for (const auto& c : req.checks) req.confidence = std::min(req.confidence, c.confidence);
        return req;
    }
    // Only test rows for single sub-clauses can be left here. They go, because the clause is now
    // judged as a whole and gets one row at most.
    req.checks.clear();

    // The first kind with a matching word wins, so a clause that names both a document and a test
    // is a "document". Its single row has no limits and is named by the whole normalised clause.
    for (const char* kind : {"document", "test", "visual"}) {
        if (has_word(rules, kind, s)) {
            req.kind = kind;
            TechCheck c;
            c.kind = kind;
            c.name = s;
            c.source = s;
            req.checks.push_back(std::move(c));
            return req;
        }
    }

    // The clause stays "text" and gets no row, but a number with a unit is reported instead of
    // passing unnoticed. Searching the blanked text keeps the numbers of standards out of this.
    if (auto m = rules.loose_number->search(blanked)) {
        req.confidence = dimparse::CONF_PARTIAL;
        add_note(req.note, "含数值「" + m->group(0) + "」但没认出上下限，需人工确认");
    }
    return req;
}

std::optional<std::string> standard_name(std::string_view std_entry, const Rules* rules_in) {
    static const Regex year(R"(-\d{4}$)");
    const Rules& rules = rules_in ? *rules_in : default_rules();
    // Removes a trailing hyphen with exactly four digits; an entry without a year passes
    // unchanged. The rest is compared whole, so keys in the standards table are found only when
    // written without a year and with std_key's single space.
    std::string key = year.sub("", std_entry, 1);
    for (const auto& [k, v] : rules.standard_names)
        if (k == key) return v;
    return std::nullopt;
}

}  // namespace kv::techreq
