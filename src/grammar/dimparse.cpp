#include "grammar/dimparse_internal.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "core/config.hpp"
#include "grammar/fits.hpp"
#include "grammar/gdt.hpp"
#include "util/errors.hpp"
#include "util/numfmt.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::dimparse {

namespace detail {
double num(std::string_view tok);
}

namespace {

// The number: digits, optionally a point and more digits.
constexpr std::string_view NUM = R"(\d+(?:\.\d+)?)";

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (auto p : parts) s += p;
    return s;
}

const kv::Regex& TOL_TOKEN() {
    static const kv::Regex re(
        cat({"±\\s*", NUM, "°?|[+-]\\s*", NUM, "°?|", NUM, "°?|/"}));
    return re;
}

const kv::Regex& COUNT_SUFFIX() {
    static const kv::Regex re(R"(\s*\(\s*(\d+)\s*[Xx]\s*\)\.?$|\s+(\d+)\s*[Xx]$)");
    return re;
}

const kv::Regex& COUNT() {
    // A count may stand before a chamfer too ("2×C1" is two chamfers of 1, not a length of 2),
    // and before an inch or a pipe thread ("4-1/4-20", "2XG1/4").
    static const kv::Regex re(
        R"(^(\d+)\s*[Xx-]\s*(?=\(?(?:SØ|SR|Ø|M\d|R\d|C\d|G\s*\d|\d+/\d+\s*-\s*\d)))");
    return re;
}

const kv::Regex& CHAMFER_45() {
    static const kv::Regex re(cat({"(", NUM, R"()\s*[Xx]\s*45\s*°?)"}));
    return re;
}

const kv::Regex& THREAD() {
    // The pitch may be written without its leading zero ("M3 X.5", common on exported
    // drawings); the designation keeps it as written.
    static const kv::Regex re(
        cat({"M", NUM, R"((?:\s*X\s*(?:)", NUM, R"(|\.\d+))?(?:\s*-\s*\d[a-zA-Z]{1,2})?(?:\s*X\s*)", NUM, ")?"}),
        kv::Regex::IGNORECASE);
    return re;
}

const kv::Regex& NOMINAL() {
    static const kv::Regex re(cat({"(", NUM, R"()\s*(°)?)"}));
    return re;
}

const kv::Regex& LIMIT() {
    static const kv::Regex re(R"(^(min|max)\.?$)", kv::Regex::IGNORECASE);
    return re;
}

const kv::Regex& FIT() {
    static const kv::Regex re(R"(\s*(JS|Js|js|[A-HJ-NP-Za-hj-np-z])(\d{1,2})(?![\d.]))");
    return re;
}

const kv::Regex& THOUSANDS() {
    static const kv::Regex re(R"((?<![\d.,])[1-9]\d{0,2},\d{3}(?!\d))");
    return re;
}

const kv::Regex& DMS() {
    static const kv::Regex re(
        R"re((\d+)°\s*([0-5]?\d)(?:'|(?=$|\s|\())(?:\s*(\d+)\")?|(?<![\d°])(\d+)'(?:\s*(\d+)\")?)re");
    return re;
}

const kv::Regex& WS() {
    static const kv::Regex re(R"(\s+)");
    return re;
}

// Text of a match of the digit groups above as a number (any decimal digits).
double digits_value(const std::string& g) { return kv::num::parse_float(g).value_or(0.0); }

// The texts that are present and not empty, joined by one blank.
std::string join_present(std::initializer_list<const std::optional<std::string>*> texts) {
    std::vector<std::string> parts;
    for (const auto* t : texts)
        if (*t && !(*t)->empty()) parts.push_back(**t);
    return kv::text::join(parts, " ");
}

bool present(const std::optional<std::string>& t) { return t && !t->empty(); }

// The main text and its stacked deviation texts as one line. A main text that opens a round
// bracket it does not close ("Ø52H7(") has the deviations stacked inside the bracket, closed
// after them on the drawing: they are written there as it shows them, upper over lower with a
// slash, and the bracket closed ("Ø52H7(+0.030/0)"). Otherwise the texts that are present,
// joined by one blank.
std::string stacked_text(const std::string& main, const std::optional<std::string>& upper,
                         const std::optional<std::string>& lower) {
    const std::string head = kv::text::rstrip(main);
    const auto count = [](const std::string& t, std::string_view what) {
        std::size_t n = 0;
        for (std::size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + what.size())) ++n;
        return n;
    };
    const bool opens = kv::text::ends_with(head, "(") && count(head, "(") > count(head, ")");
    if (!opens || (!present(upper) && !present(lower))) {
        const std::optional<std::string> m{main};
        return join_present({&m, &upper, &lower});
    }
    std::string out = head;
    if (present(upper)) out += kv::text::strip(*upper);
    if (present(upper) && present(lower)) out += "/";
    if (present(lower)) out += kv::text::strip(*lower);
    if (!kv::text::ends_with(out, ")")) out += ")";
    return out;
}

// A deviation for people, its sign always shown ("+0.025", "-0.049", "+0").
std::string signed_for_people(double v) {
    std::string s = kv::num::for_people(v);
    if (s.empty() || s[0] != '-') s = "+" + s;
    return s;
}

// The first code point of a text removed.
// The pitch of a metric thread's designation ("M16X1.5-6g") when it is none that metric threads
// use: not one of the series' pitches, or a third of the diameter or more, where a figure was
// read twice or a sign read as a digit ("M16X11.5", "M16X16"). Nothing for a coarse thread.
std::optional<std::string> unknown_pitch(const std::string& designation) {
    // the pitches of the metric series, coarse and fine, in mm
    static constexpr double PITCHES[] = {0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.6, 0.7, 0.75, 0.8, 1,
                                         1.25, 1.5, 1.75, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5, 6, 8};
    static const kv::Regex sizes(R"(^M(\d+(?:\.\d+)?)X(\d*\.?\d+))", kv::Regex::IGNORECASE);
    const auto m = sizes.search(designation);
    if (!m) return std::nullopt;
    const std::string written = m->group(2);
    const double d = digits_value(m->group(1));
    const double p = digits_value(written.front() == '.' ? "0" + written : written);
    const bool listed = std::any_of(std::begin(PITCHES), std::end(PITCHES),
                                    [&](double v) { return std::abs(v - p) < 1e-9; });
    if (listed && 3 * p < d) return std::nullopt;
    return written;
}

std::string drop_first(std::string_view s) {
    std::size_t i = 0;
    if (!s.empty()) kv::text::next_cp(s, i);
    return std::string(s.substr(i));
}

// True when every token reads as a finite number (a run of hundreds of digits does not).
bool finite_tokens(const std::vector<std::string>& toks) {
    for (const auto& t : toks) {
        const std::string v = kv::text::starts_with(t, "±") ? drop_first(t) : t;
        if (!std::isfinite(detail::num(v))) return false;
    }
    return true;
}

// The integer of a run of digits, or none when it does not fit an int.
std::optional<int> count_of(const std::string& digits) {
    auto v = kv::num::parse_int(digits);
    if (!v || *v > INT_MAX) return std::nullopt;
    return static_cast<int>(*v);
}

// The words of dimension texts that the grammar reads around a callout (dimtext.json): the
// one-glyph marks some shops print before a dimension to flag it (a critical-characteristic box,
// a process-control mark), the process words that open a callout (ream, tap, 钻) and the words
// that close one (a unit, "threaded").
struct Words {
    std::vector<std::string> marks;   // one code point each
    std::vector<std::string> before;  // longest first
    std::vector<std::string> after;   // longest first
};

std::vector<std::string> text_list(const kv::config::Record& sec, std::string_view key, std::string_view where) {
    const kv::config::Record& list = kv::config::section(sec, key, where);
    const std::string name = std::string(where) + "." + std::string(key);
    if (!list.is_array()) throw kv::ValueError("配置 " + name + " 应是文字列表");
    std::vector<std::string> out;
    for (const auto& w : list) {
        if (!w.is_string() || w.get<std::string>().empty()) throw kv::ValueError("配置 " + name + " 应是文字列表");
        out.push_back(w.get<std::string>());
    }
    return out;
}

Words read_words() {
    const kv::config::Record& rec = kv::config::load("dimtext");
    Words w;
    w.marks = text_list(kv::config::section(rec, "marks", "dimtext"), "chars", "dimtext.marks");
    for (const std::string& m : w.marks)
        if (kv::text::length(m) != 1) throw kv::ValueError("配置 dimtext.marks.chars 的每一项应是一个字符：「" + m + "」");
    const kv::config::Record& words = kv::config::section(rec, "process_words", "dimtext");
    w.before = text_list(words, "before", "dimtext.process_words");
    w.after = text_list(words, "after", "dimtext.process_words");
    const auto longest_first = [](std::vector<std::string>& v) {
        std::stable_sort(v.begin(), v.end(),
                         [](const std::string& a, const std::string& b) { return kv::text::length(a) > kv::text::length(b); });
    };
    longest_first(w.before);
    longest_first(w.after);
    return w;
}

const Words& words() {
    static kv::config::Cached<Words> cache(read_words);
    return cache.get();
}

// The configured mark that opens a text (blanks before it left out), or empty. A run of marks
// is none: glyphs that a text layer could not map read as such runs.
std::string leading_mark(std::string_view text) {
    const std::string t = kv::text::lstrip(text);
    const auto opens = [](std::string_view s) -> const std::string* {
        for (const std::string& m : words().marks)
            if (kv::text::starts_with(s, m)) return &m;
        return nullptr;
    };
    const std::string* m = opens(t);
    if (!m || opens(kv::text::lstrip(std::string_view(t).substr(m->size())))) return {};
    return *m;
}

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether `s` opens with the word `w` (Latin letters compared without case), not as the start
// of a longer Latin word ("Tap" opens "Tap M6", not "Tapered").
bool opens_with_word(std::string_view s, const std::string& w) {
    if (s.size() < w.size() || kv::text::lower(s.substr(0, w.size())) != kv::text::lower(w)) return false;
    return !ascii_letter(w.back()) || s.size() == w.size() || !ascii_letter(s[w.size()]);
}

// Whether `s` ends with the word `w`, not as the end of a longer Latin word.
bool closes_with_word(std::string_view s, const std::string& w) {
    if (s.size() <= w.size() || kv::text::lower(s.substr(s.size() - w.size())) != kv::text::lower(w)) return false;
    return !ascii_letter(w.front()) || !ascii_letter(s[s.size() - w.size() - 1]);
}

// The text with the process word that opens it and the words that close it taken off.
std::string without_process_words(std::string s) {
    for (const std::string& w : words().before)
        if (opens_with_word(s, w)) {
            s = kv::text::strip(std::string_view(s).substr(w.size()));
            break;
        }
    for (bool again = true; again;) {
        again = false;
        for (const std::string& w : words().after)
            if (closes_with_word(s, w)) {
                s = kv::text::strip(std::string_view(s).substr(0, s.size() - w.size()));
                again = true;
                break;
            }
    }
    return s;
}

// Threads the grammar reads by their designation alone, without limits: a unified inch thread
// ("1/4-20", "3/8-16 UNC-2B") and a pipe thread ("G1/4", "G 1 1/2 A", "G2B"; a bare "G2" is too
// like a label to read). A hyphen that chains the designation to the next part of its callout
// may follow.
const kv::Regex& INCH_THREAD() {
    static const kv::Regex re(R"((\d+/\d+\s*-\s*\d+(?:\s*UN(?:C|F|EF|S)?(?:\s*-\s*\d[AB])?)?)(?:\s*-)?)",
                              kv::Regex::IGNORECASE);
    return re;
}
const kv::Regex& PIPE_THREAD() {
    static const kv::Regex re(R"((G\s*(?:\d+\s+\d+/\d+(?:\s*[AB])?|\d+/\d+(?:\s*[AB])?|\d+\s*[AB]))(?:\s*-)?)");
    return re;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The record.

bool ParsedDim::has_tolerance() const {
    if (category && *category == CAT_GDT) return gdt_tol.has_value();
    if (!limit.empty()) return nominal.has_value();
    return nominal && upper && lower;
}

std::optional<double> ParsedDim::usl() const {
    if (category && *category == CAT_GDT) return gdt_tol;
    if (!limit.empty()) return limit == "max" ? nominal : std::nullopt;
    if (has_tolerance()) return kv::num::round6(*nominal + *upper);
    return std::nullopt;
}

std::optional<double> ParsedDim::lsl() const {
    if (category && *category == CAT_GDT) return gdt_tol ? std::optional<double>(0.0) : std::nullopt;
    if (!limit.empty()) return limit == "min" ? nominal : std::nullopt;
    if (has_tolerance()) return kv::num::round6(*nominal + *lower);
    return std::nullopt;
}

std::optional<double> ParsedDim::tol_band() const {
    if (category && *category == CAT_GDT) return gdt_tol;
    if (!limit.empty()) return std::nullopt;
    if (has_tolerance()) return kv::num::round6(*upper - *lower);
    return std::nullopt;
}

void add_note(ParsedDim& d, std::string_view message) {
    if (!d.note.empty()) d.note += "；";
    d.note += message;
}

// ---------------------------------------------------------------------------------------
// Normalisation.

std::string normalize(std::string_view text) {
    static const kv::Regex cad_c("%%[cC]");
    static const kv::Regex cad_d("%%[dD]");
    static const kv::Regex cad_p("%%[pP]");
    static const kv::Regex decimal_comma(R"((?<=\d),(?=\d))");
    static const kv::Regex degree_apart(R"((?<=\d)\s+°)");
    static constexpr std::string_view DIAMETER_ALIASES[] = {"φ", "Φ", "∅", "⌀", "ø", "ϕ"};
    static constexpr std::string_view MINUS_ALIASES[] = {"−", "–", "—", "﹣", "－"};

    std::string s = kv::text::replace_all(text, "″", "\"");
    s = kv::text::nfkc(s);
    s = cad_c.sub("Ø", s);
    s = cad_d.sub("°", s);
    s = cad_p.sub("±", s);
    for (auto a : DIAMETER_ALIASES) s = kv::text::replace_all(s, a, "Ø");
    for (auto a : MINUS_ALIASES) s = kv::text::replace_all(s, a, "-");
    s = kv::text::replace_all(s, "士", "±");
    s = kv::text::replace_all(s, "＋", "+");
    s = kv::text::replace_all(s, "×", "X");
    s = kv::text::replace_all(s, "′", "'");
    s = decimal_comma.sub(".", s);
    // A degree sign that a text layer set apart from its number (a symbol font's glyph placed
    // on its own) belongs to it.
    s = degree_apart.sub("°", s);
    s = WS().sub(" ", s);
    return kv::text::strip(s);
}

bool starts_gdt(std::string_view text) { return kv::gdt::starts_gdt(text); }

bool callout_word(std::string_view word) {
    const std::string w = kv::text::lower(word);
    for (const auto* list : {&words().before, &words().after})
        for (const std::string& x : *list)
            if (kv::text::lower(x) == w) return true;
    return false;
}

namespace detail {

// ---------------------------------------------------------------------------------------
// Numbers and tolerance tokens.

double num(std::string_view tok) {
    static const kv::Regex decimal(R"(-?\d+(?:\.\d*)?|-?\.\d+)");
    std::string s = kv::text::replace_all(tok, " ", "");
    while (kv::text::ends_with(s, "°")) s.resize(s.size() - std::string_view("°").size());
    std::size_t i = 0;
    while (i < s.size() && s[i] == '+') ++i;
    s.erase(0, i);
    if (!decimal.fullmatch(s)) throw kv::ValueError("「" + std::string(tok) + "」不是偏差数值");
    auto v = kv::num::parse_float(s);
    if (!v) throw kv::ValueError("「" + std::string(tok) + "」不是偏差数值");
    return *v;
}

Tokens tokens(std::string_view text) {
    Tokens t;
    std::string rest;
    std::size_t last = 0;
    for (const auto& m : TOL_TOKEN().finditer(text)) {
        const auto a = static_cast<std::size_t>(m.start(0));
        const auto b = static_cast<std::size_t>(m.end(0));
        rest += text.substr(last, a - last);
        last = b;
        const std::string tok = m.group(0);
        if (tok == "/") continue;
        t.tokens.push_back(kv::text::replace_all(tok, " ", ""));
    }
    rest += text.substr(last);
    t.leftover = kv::text::strip(rest);
    return t;
}

// ---------------------------------------------------------------------------------------
// Degrees, minutes and seconds.

std::string dms(std::string_view s) {
    auto deg = [](const kv::Match& m) {
        double d = 0, mi = 0, se = 0;
        if (m.matched(1)) {
            d = digits_value(m.group(1));
            mi = digits_value(m.group(2));
            se = m.matched(3) ? digits_value(m.group(3)) : 0.0;
        } else {
            mi = digits_value(m.group(4));
            se = m.matched(5) ? digits_value(m.group(5)) : 0.0;
        }
        const double angle = kv::num::round6(d + mi / 60.0 + se / 3600.0);
        return kv::num::fmt_g(angle) + "°";
    };
    return DMS().sub(deg, s);
}

// ---------------------------------------------------------------------------------------
// Fit codes.

ParsedDim& parse_fit(ParsedDim& d, std::string_view code, std::string_view rest,
                     const std::optional<std::string>& upper, const std::optional<std::string>& lower) {
    // A hole/shaft pair ("H7/k6"): the first code gives the limits, and the mating code is
    // no drawn deviation. Whether the feature is the hole or the shaft is for the user to confirm.
    static const kv::Regex mating(R"(^\s*/\s*(JS|Js|js|[A-HJ-NP-Za-hj-np-z])(\d{1,2})(?![\d.]))");
    std::string pair_code;
    if (auto mm = mating.match(rest)) {
        pair_code = mm->group(1) + mm->group(2);
        rest = rest.substr(static_cast<std::size_t>(mm->end(0)));
    }
    auto mark_pair = [&]() -> ParsedDim& {
        if (!pair_code.empty()) {
            d.confidence = std::min(d.confidence, CONF_CHECK);
            add_note(d, "「" + std::string(code) + "/" + pair_code + "」是孔轴配合代号，已按 " + std::string(code) +
                            " 查表，请核对");
        }
        return d;
    };

    d.fit = std::string(code);
    const double size = d.nominal.value_or(0.0);
    const auto [table, why] = kv::fits::deviations(code, size);

    std::vector<std::string> parts;
    if (!rest.empty()) parts.emplace_back(rest);
    if (present(upper)) parts.push_back(normalize(*upper));
    if (present(lower)) parts.push_back(normalize(*lower));
    std::vector<std::string> kept;
    for (auto& p : parts)
        if (!p.empty()) kept.push_back(p);
    std::string tol_text = kv::text::join(kept, " ");
    tol_text = kv::text::replace_all(kv::text::replace_all(tol_text, "(", " "), ")", " ");

    const Tokens tk = tokens(tol_text);
    const auto& toks = tk.tokens;
    auto pm = [](const std::string& t) { return kv::text::starts_with(t, "±"); };

    std::optional<std::pair<double, double>> drawn;
    if (!finite_tokens(toks)) {
        // no drawn pair
    } else if (toks.size() == 2) {
        if (!pm(toks[0]) && !pm(toks[1])) {
            const double a = num(toks[0]), b = num(toks[1]);
            drawn = std::make_pair(std::max(a, b), std::min(a, b));
        }
    } else if (toks.size() == 1 && table) {
        if (pm(toks[0])) {
            const double v = num(drop_first(toks[0]));
            drawn = std::make_pair(v, -v);
        } else {
            const double v = num(toks[0]);
            if (table->second == 0)
                drawn = std::make_pair(v, 0.0);
            else if (table->first == 0)
                drawn = std::make_pair(0.0, v);
        }
    }

    if (!table) {
        if (drawn) {
            d.upper = drawn->first;
            d.lower = drawn->second;
        } else {
            d.confidence = CONF_PARTIAL;
        }
        d.note = why;
        return mark_pair();
    }

    d.upper = table->first;
    d.lower = table->second;
    d.note = why;
    if (!toks.empty() && (!drawn || std::fabs(drawn->first - table->first) > 1e-9 ||
                          std::fabs(drawn->second - table->second) > 1e-9)) {
        d.confidence = CONF_PARTIAL;
        d.note = why + "是 " + signed_for_people(table->first) + "/" + signed_for_people(table->second) +
                 "，和图上括号里的「" + kv::text::join(toks, " ") + "」对不上，请核对";
    } else if (!tk.leftover.empty()) {
        d.confidence = CONF_PARTIAL;
        add_note(d, "有多余字符「" + tk.leftover + "」");
    }
    return mark_pair();
}

// ---------------------------------------------------------------------------------------
// Frames.

bool parse_gdt(ParsedDim& d, std::string_view s) {
    const std::optional<kv::gdt::GdtFrame> frame = kv::gdt::parse_frame(s);
    if (!frame) return false;
    d.category = std::string(CAT_GDT);
    d.feature = frame->name;
    d.gdt_tol = frame->tolerance;
    std::string note = frame->note;
    if (!frame->tolerance) {
        d.confidence = CONF_FAIL;
    } else if (!frame->ok) {
        d.confidence = CONF_PARTIAL;
    } else if (*frame->tolerance >= GDT_TOL_SUSPICIOUS) {
        d.confidence = CONF_PARTIAL;
        note = frame->name + "公差 " + kv::num::for_people(*frame->tolerance) + " 偏大，请核对";
    }
    d.note = note;
    return true;
}

// ---------------------------------------------------------------------------------------
// The grammar.

ParsedDim parse_grammar(std::string_view main, const std::optional<std::string>& upper,
                        const std::optional<std::string>& lower) {
    const std::optional<std::string> main_s{std::string(main)};
    ParsedDim d;
    d.raw = stacked_text(std::string(main), upper, lower);
    std::string s = normalize(main);

    // Geometric tolerance frame. The frame reader gets the whole text with the stacked
    // texts; when those turn it into no frame, the frame of the main text is kept and the
    // reading flagged.
    if (starts_gdt(s) && kv::gdt::parse_frame(s)) {
        if (parse_gdt(d, normalize(d.raw))) return d;
        parse_gdt(d, s);
        d.confidence = std::min(d.confidence, CONF_PARTIAL);
        add_note(d, "偏差小字「" + join_present({&upper, &lower}) + "」和形位公差框格读不到一起，已只按框格读，需人工确认");
        return d;
    }

    // A shop's mark before the dimension: the dimension is read without it, and the note keeps
    // it. Marks are looked for in the text as written, since normalisation folds some of them
    // into letters (Ⓟ into P).
    const std::string mark = leading_mark(main);
    if (!mark.empty()) {
        const std::string t = kv::text::lstrip(main);
        s = normalize(std::string_view(t).substr(mark.size()));
    }

    // Key mark.
    if (kv::text::starts_with(s, "☆") || kv::text::starts_with(s, "★")) {
        d.is_key = true;
        s = kv::text::strip(drop_first(s));
    }

    // A count that could not be stored (too many digits) is reported at the end.
    std::string bad_count;

    // Count after the text.
    if (auto m = COUNT_SUFFIX().search(s); m && m->start(0) > 0) {
        const std::string digits = m->matched(1) ? m->group(1) : m->group(2);
        d.count = count_of(digits);
        if (!d.count) bad_count = digits;
        s = kv::text::strip(std::string_view(s).substr(0, static_cast<std::size_t>(m->start(0))));
    }

    // A process word before the callout and a unit or word after it are part of it.
    s = without_process_words(s);

    // Reference parentheses.
    if (kv::text::starts_with(s, "(") && kv::text::ends_with(s, ")") && s.size() >= 2) {
        d.is_reference = true;
        s = kv::text::strip(std::string_view(s).substr(1, s.size() - 2));
    }

    // Count before the text. A number joined by a hyphen to a letter is a count too ("2-G 1/4"):
    // what follows it, read or not, is the callout, never a length of that number.
    static const kv::Regex count_hyphen(R"(^(\d+)\s*-\s*(?=[A-Za-z]))");
    if (auto m = COUNT().match(s); m || (m = count_hyphen.match(s))) {
        d.count = count_of(m->group(1));
        bad_count = d.count ? std::string() : m->group(1);
        s = kv::text::strip(std::string_view(s).substr(static_cast<std::size_t>(m->end(0))));
    }
    auto finish = [&](ParsedDim& r) -> ParsedDim& {
        if (!bad_count.empty()) {
            r.confidence = std::min(r.confidence, CONF_PARTIAL);
            add_note(r, "件数「" + bad_count + "」太大，没有读入，需人工确认");
        }
        if (!mark.empty() && r.category)
            add_note(r, "尺寸前的「" + mark + "」是图纸上的特性标记（如关键尺寸、过程控制尺寸），请按图纸注释检验");
        return r;
    };

    s = dms(s);

    // Chamfer written as a length times 45 degrees.
    if (auto m = CHAMFER_45().fullmatch(s)) {
        const double v = digits_value(m->group(1));
        if (!std::isfinite(v)) {
            // No nominal value, so no category either.
            d.confidence = CONF_FAIL;
            d.note = "没找到基本尺寸数值";
            return finish(d);
        }
        d.category = std::string(CAT_CHAMFER);
        d.nominal = v;
        return finish(d);
    }

    // Metric thread.
    if (THREAD().fullmatch(s)) {
        static const kv::Regex x_between_digits(R"((?<=\d)x(?=\.?\d))");
        d.category = std::string(CAT_THREAD);
        d.thread = "M" + x_between_digits.sub("X", drop_first(WS().sub("", s)));
        if (present(upper) || present(lower)) {
            d.confidence = CONF_PARTIAL;
            d.note = "螺纹带了偏差小字，需人工确认";
        }
        if (const auto pitch = unknown_pitch(*d.thread)) {
            d.confidence = std::min(d.confidence, CONF_PARTIAL);
            add_note(d, "螺距「" + *pitch + "」不是公制螺纹的螺距，需人工确认");
        }
        return finish(d);
    }

    // Inch and pipe threads: the designation as written, to be confirmed.
    for (const kv::Regex* re : {&INCH_THREAD(), &PIPE_THREAD()})
        if (auto m = re->fullmatch(s)) {
            d.category = std::string(CAT_THREAD);
            d.thread = WS().sub("", m->group(1));
            d.confidence = CONF_CHECK;
            d.note = (re == &PIPE_THREAD() ? "管螺纹「" : "英制螺纹「") + *d.thread + "」只按代号记录，请按图核对";
            if (present(upper) || present(lower)) {
                d.confidence = CONF_PARTIAL;
                add_note(d, "螺纹带了偏差小字，需人工确认");
            }
            return finish(d);
        }

    // Prefix.
    static constexpr std::pair<std::string_view, std::string_view> PREFIX[] = {
        {"SØ", CAT_SPHERE_DIAMETER}, {"SR", CAT_SPHERE_RADIUS}, {"Ø", CAT_DIAMETER},
        {"R", CAT_RADIUS},           {"C", CAT_CHAMFER},
    };
    std::string category(CAT_LENGTH);
    const std::string up = kv::text::upper(s);
    for (const auto& [prefix, cat_name] : PREFIX) {
        if (kv::text::starts_with(up, prefix)) {
            category = cat_name;
            s = kv::text::strip(kv::text::substr(s, kv::text::length(prefix)));
            break;
        }
    }

    // Nominal value.
    auto nm = NOMINAL().match(s);
    // A run of digits too long for a number is no nominal value either.
    if (!nm || !std::isfinite(digits_value(nm->group(1)))) {
        d.confidence = CONF_FAIL;
        d.note = "没找到基本尺寸数值";
        return finish(d);
    }
    d.nominal = digits_value(nm->group(1));
    if (nm->matched(2) && category == CAT_LENGTH) category = std::string(CAT_ANGLE);
    d.category = category;
    const bool blank_after_number = nm->end(0) > nm->end(1);
    const std::string tail = kv::text::strip(std::string_view(s).substr(static_cast<std::size_t>(nm->end(0))));

    // Limit word.
    if (!present(upper) && !present(lower)) {
        if (auto lm = LIMIT().match(tail)) {
            d.limit = kv::text::lower(lm->group(1));
            return finish(d);
        }
    }

    // Fit code.
    if (category != CAT_ANGLE) {
        if (auto fm = FIT().match(tail)) {
            const std::string letter = fm->group(1);
            const std::string code = letter + fm->group(2);
            parse_fit(d, code, std::string_view(tail).substr(static_cast<std::size_t>(fm->end(0))), upper, lower);
            // "4X10" is far more often four times ten than the fit x10: such a reading is
            // kept but flagged.
            if ((letter == "X" || letter == "x") && !blank_after_number) {
                d.confidence = std::min(d.confidence, CONF_CHECK);
                add_note(d, "「" + nm->group(1) + code +
                                "」里的 " + letter + " 可能是乘号而不是配合代号，请核对");
            }
            return finish(d);
        }
    }

    // Deviations.
    std::vector<std::string> parts;
    if (!tail.empty()) parts.push_back(tail);
    if (present(upper)) parts.push_back(normalize(*upper));
    if (present(lower)) parts.push_back(normalize(*lower));
    std::vector<std::string> kept;
    for (auto& p : parts)
        if (!p.empty()) kept.push_back(p);
    Tokens tk = tokens(kv::text::join(kept, " "));
    // Deviations written in one pair of brackets after the nominal value ("4.00 (+0.10/-0.20)")
    // read as without them, as they do after a fit code.
    if (kv::text::starts_with(tail, "(") && kv::text::ends_with(tail, ")") &&
        kv::text::replace_all(tk.leftover, " ", "") == "()" && !tk.tokens.empty())
        tk.leftover.clear();
    const auto& toks = tk.tokens;
    auto pm = [](const std::string& t) { return kv::text::starts_with(t, "±"); };
    auto sign = [](const std::string& t) { return !t.empty() && (t[0] == '+' || t[0] == '-'); };

    bool unread = false;
    if (!finite_tokens(toks)) {
        unread = true;
    } else if (toks.empty()) {
        // no deviations
    } else if (toks.size() == 1 && pm(toks[0])) {
        const double v = num(drop_first(toks[0]));
        d.upper = v;
        d.lower = -v;
    } else if (toks.size() == 1 && sign(toks[0]) && num(toks[0]) != 0) {
        const double v = num(toks[0]);
        if (v > 0) {
            d.upper = v;
            d.lower = 0.0;
        } else {
            d.upper = 0.0;
            d.lower = v;
        }
        d.confidence = CONF_CHECK;
        d.note = "只标了一个偏差，另一个按 0，请核对";
    } else if (toks.size() == 2 && !pm(toks[0]) && !pm(toks[1])) {
        double a = num(toks[0]), b = num(toks[1]);
        if (a < b) {
            std::swap(a, b);
            d.note = "上下偏差位置颠倒，已按大小交换";
        }
        d.upper = a;
        d.lower = b;
    } else {
        unread = true;
    }
    if (unread) {
        d.confidence = CONF_PARTIAL;
        d.note = "公差写法看不懂（" + kv::text::join(toks, " ") + "），需人工确认";
    }

    // Leftover characters.
    if (!tk.leftover.empty()) {
        d.confidence = std::min(d.confidence, CONF_PARTIAL);
        add_note(d, "有多余字符「" + tk.leftover + "」");
    }
    return finish(d);
}

}  // namespace detail

ParsedDim parse(std::string_view main, const std::optional<std::string>& upper,
                const std::optional<std::string>& lower) {
    ParsedDim d = detail::parse_grammar(main, upper, lower);
    const std::optional<std::string> main_s{std::string(main)};
    const std::string joined = kv::text::nfkc(join_present({&main_s, &upper, &lower}));
    if (auto m = THOUSANDS().search(joined)) {
        const std::string t = m->group(0);
        d.confidence = std::min(d.confidence, CONF_CHECK);
        add_note(d, "「" + t + "」里的逗号按小数点读成 " + kv::text::replace_all(t, ",", ".") + "；如果是千分位（" +
                        kv::text::replace_all(t, ",", "") + "），请改正");
    }
    return d;
}

}  // namespace kv::dimparse
