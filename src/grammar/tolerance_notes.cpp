// General-tolerance notes printed on a drawing: the lines of a note read one by one (a caption,
// a size band, decimal places, a labelled value, a lone ± value) and the declaration they make.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

#include "grammar/tolerance_internal.hpp"
#include "util/errors.hpp"
#include "util/numfmt.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::tolerance {

namespace {

using Json = nlohmann::ordered_json;
using Record = kv::config::Record;

// A number as such notes write it: 0.05, .05, 0,05, 300.
constexpr std::string_view NUM = R"((?:\d+(?:[.,]\d+)?|[.,]\d+))";
// A plus-minus sign, also written with a slash or as two signs.
constexpr std::string_view PM = R"((?:±|\+\s*/\s*[-−]|\+\s*[-−]))";
// What may stand after a value: its unit.
constexpr std::string_view UNIT = R"((?:MM|°|DEG|′|'))";

std::vector<std::string> word_list(const Record& section, std::string_view key) {
    const Record& v = kv::config::section(section, key, "tolerances.drawing_notes");
    if (!v.is_array()) throw kv::ValueError("配置 tolerances.drawing_notes." + std::string(key) + " 应是列表");
    std::vector<std::string> out;
    for (const Record& w : v) {
        if (!w.is_string()) throw kv::ValueError("配置 tolerances.drawing_notes." + std::string(key) + " 里应是文字");
        if (!w.get<std::string>().empty()) out.push_back(kv::text::upper(kv::text::nfkc(w.get<std::string>())));
    }
    return out;
}

// An alternation of the words, longest first, each character free to stand apart from the next
// (widely spaced lettering reads with blanks between its letters), a Latin word never inside a
// longer one.
std::string alternation(std::vector<std::string> words) {
    std::stable_sort(words.begin(), words.end(),
                     [](const std::string& a, const std::string& b) { return kv::text::length(a) > kv::text::length(b); });
    std::string out;
    for (const std::string& w : words) {
        std::string pat;
        const std::vector<std::string> cps = kv::text::chars(w);
        for (std::size_t i = 0; i < cps.size(); ++i) {
            if (cps[i] == " ") continue;
            if (!pat.empty()) pat += R"(\s*)";
            pat += kv::Regex::escape(cps[i]);
        }
        if (pat.empty()) continue;
        const auto latin = [](const std::string& c) { return c.size() == 1 && std::isalpha(static_cast<unsigned char>(c[0])); };
        if (latin(cps.front())) pat = "(?<![A-Z])" + pat;
        if (latin(cps.back())) pat += "(?![A-Z])";
        if (!out.empty()) out += "|";
        out += pat;
    }
    return out.empty() ? "(?!)" : out;
}

// The words of the section `drawing_notes` of tolerances.json, as patterns.
struct NoteWords {
    std::unique_ptr<Regex> caption;      // captions
    std::unique_ptr<Regex> band_two;     // a band between two numbers
    std::unique_ptr<Regex> band_before;  // a word, then the band's one end
    std::unique_ptr<Regex> band_after;   // the band's one end, then a word
    std::unique_ptr<Regex> lower_open, upper_open;
    std::unique_ptr<Regex> places;       // "X.XX ±0.05", one entry
    std::vector<std::string> linear, angular;
    std::vector<std::pair<std::string, int>> place_labels;
};

NoteWords read_words() {
    const Record& sec = kv::config::section(kv::config::load("tolerances"), "drawing_notes", "tolerances");
    const Record& lower = kv::config::section(sec, "lower_words", "tolerances.drawing_notes");
    const Record& upper = kv::config::section(sec, "upper_words", "tolerances.drawing_notes");
    const std::vector<std::string> lo_open = word_list(lower, "open"), lo_closed = word_list(lower, "closed");
    const std::vector<std::string> up_open = word_list(upper, "open"), up_closed = word_list(upper, "closed");
    std::vector<std::string> lo_all = lo_open, up_all = up_open;
    lo_all.insert(lo_all.end(), lo_closed.begin(), lo_closed.end());
    up_all.insert(up_all.end(), up_closed.begin(), up_closed.end());
    const std::string LO = "(?:" + alternation(lo_all) + ")", UP = "(?:" + alternation(up_all) + ")";
    const std::string RANGE = "(?:" + alternation(word_list(sec, "range_words")) + ")";
    const std::string num(NUM), mm = R"((?:\s*MM)?)";

    NoteWords w;
    w.caption = std::make_unique<Regex>(alternation(word_list(sec, "captions")));
    w.band_two = std::make_unique<Regex>(R"(^\s*(?P<lw>)" + LO + R"()?\s*(?P<a>)" + num + ")" + mm + R"(\s*(?:)" +
                                         RANGE + R"(|(?P<uw>)" + UP + R"())\s*(?P<uw2>)" + UP + R"()?\s*(?P<b>)" +
                                         num + ")" + mm + R"((?P<rest>.*)$)");
    w.band_before = std::make_unique<Regex>(R"(^\s*(?:(?P<lw>)" + LO + R"()|(?P<uw>)" + UP + R"())\s*(?P<a>)" + num +
                                            ")" + mm + R"((?P<rest>.*)$)");
    w.band_after = std::make_unique<Regex>(R"(^\s*(?P<a>)" + num + ")" + mm + R"(\s*(?:(?P<lw>)" + LO + R"()|(?P<uw>)" +
                                           UP + R"())(?P<rest>.*)$)");
    w.lower_open = std::make_unique<Regex>("^(?:" + alternation(lo_open) + ")$");
    w.upper_open = std::make_unique<Regex>("^(?:" + alternation(up_open) + ")$");
    w.places = std::make_unique<Regex>(R"((?<![A-Z0-9.,])(?P<p>X+(?:[.,]X*)?|[.,]X+)(?![A-Z0-9])\s*[:=]?\s*)" +
                                       std::string(PM) + R"(?\s*(?P<v>)" + num + ")");
    w.linear = word_list(sec, "linear_labels");
    w.angular = word_list(sec, "angular_labels");
    const Record& pl = kv::config::section(sec, "places_labels", "tolerances.drawing_notes");
    if (!pl.is_object()) throw kv::ValueError("配置 tolerances.drawing_notes.places_labels 应是对象");
    for (auto it = pl.begin(); it != pl.end(); ++it) {
        if (!it->is_number_integer()) throw kv::ValueError("配置 tolerances.drawing_notes.places_labels 的值应是整数");
        w.place_labels.emplace_back(kv::text::upper(kv::text::nfkc(it.key())), it->get<int>());
    }
    return w;
}

const NoteWords& words() {
    static kv::config::Cached<NoteWords> cache(read_words);
    return cache.get();
}

// The form a line is matched in: NFKC, Latin letters in capitals, the CAD code for ±.
std::string folded(std::string_view line) {
    std::string s = kv::text::upper(kv::text::nfkc(line));
    s = kv::text::replace_all(s, "%%P", "±");
    return s;
}

double to_number(std::string t) {
    std::replace(t.begin(), t.end(), ',', '.');
    return kv::num::parse_float(t).value_or(0.0);
}

// The values written in a stretch of a line, each with its optional ± and unit, when the stretch
// holds nothing else but separators (blanks, colons, leader dots, bars, slashes).
std::optional<std::vector<double>> values_in(std::string_view rest) {
    static const Regex value(std::string(R"((?:)") + std::string(PM) + R"(\s*)?(?P<v>)" + std::string(NUM) +
                             R"()\s*)" + std::string(UNIT) + "?");
    static const Regex filler(R"(^[\s:=./|_…·\-]*$)");
    std::vector<double> out;
    std::string left;
    std::size_t at = 0;
    for (const auto& m : value.finditer(rest)) {
        left += std::string(rest.substr(at, static_cast<std::size_t>(m.start()) - at));
        at = static_cast<std::size_t>(m.end());
        out.push_back(to_number(m.group("v")));
    }
    left += std::string(rest.substr(std::min(at, rest.size())));
    if (!filler.search(left)) return std::nullopt;
    return out;
}

bool listed(const std::vector<std::string>& list, const std::string& label) {
    std::string key;
    for (const std::string& c : kv::text::chars(label))
        if (c != " ") key += c;
    for (const std::string& w : list) {
        std::string k;
        for (const std::string& c : kv::text::chars(w))
            if (c != " ") k += c;
        if (k == key) return true;
    }
    return false;
}

// Whether a text before a value names it: two Latin letters or more, or a Chinese character (so
// that "Ø" or "R" before a size is none).
bool is_label(const std::string& label) {
    int letters = 0;
    for (char32_t c : kv::text::to_u32(label)) {
        if (kv::text::is_cjk(c)) return true;
        if (c >= U'A' && c <= U'Z') ++letters;
    }
    return letters >= 2;
}

// One line of a note, read.
struct Line {
    enum class Kind { none, words, band, places, flat, angle, label };
    Kind kind = Kind::none;
    std::vector<double> values;        // band: its deviations as written (one when sure)
    std::optional<SizeBand> band;      // band: its ends
    std::vector<PlacesRow> places;     // places: its entries
    bool caption = false;              // the line holds a caption
};

// Reads a line's text after its caption (the caption's own line may give its value without a
// sign: "General tolerances 0.05mm").
Line read_rest(const std::string& s, bool after_caption) {
    static const Regex digit(R"(\d)");
    static const Regex bare(std::string(R"(^[\s:=]*)") + std::string(PM) + R"(\s*(?P<v>)" + std::string(NUM) +
                            R"()\s*(?:MM)?[\s.。]*$)");
    static const Regex unsigned_value(std::string(R"(^[\s:=]*(?P<v>)") + std::string(NUM) + R"()\s*(?:MM)?[\s.。]*$)");
    static const Regex labelled(R"(^\s*(?P<label>[^\d±:=+]*?[A-Z\p{Han}][^\d±:=+]*?)\s*(?P<sep>[:=]|(?=±|\+\s*[/-]))\s*(?P<rest>.*\d.*)$)");
    const NoteWords& w = words();
    Line out;
    if (!digit.search(s)) {
        out.kind = Line::Kind::words;
        return out;
    }
    if (auto m = bare.match(s); m || (after_caption && (m = unsigned_value.match(s)))) {
        out.kind = Line::Kind::flat;
        out.values.push_back(to_number(m->group("v")));
        return out;
    }
    // A size band, between two ends or from one end on. "20mm BELOW 0.05" also reads as a band
    // from 0.05 to 20 without a value: the reading that finds one deviation wins.
    std::optional<Line> band;
    for (const Regex* re : {w.band_two.get(), w.band_before.get(), w.band_after.get()}) {
        auto m = re->match(s);
        if (!m) continue;
        auto vals = values_in(m->group("rest"));
        if (!vals) continue;
        SizeBand b;
        const double a = to_number(m->group("a"));
        const auto open = [&](const char* group, const Regex& list) {
            auto g = m->group_opt(group);
            return g && !g->empty() && list.search(kv::text::strip(*g)).has_value();
        };
        const auto named = [&](const char* group) {
            auto g = m->group_opt(group);
            return g && !g->empty();
        };
        if (re == w.band_two.get()) {
            const double c = to_number(m->group("b"));
            b.from = std::min(a, c);
            b.to = std::max(a, c);
            b.from_open = open("lw", *w.lower_open);
            b.to_open = open("uw2", *w.upper_open) || open("uw", *w.upper_open);
        } else if (named("lw")) {
            b.from = a;
            b.from_open = open("lw", *w.lower_open);
        } else {
            b.from = 0.0;
            b.to = a;
            b.to_open = open("uw", *w.upper_open);
        }
        Line l;
        l.kind = Line::Kind::band;
        l.band = b;
        l.values = *vals;
        if (!band || (band->values.size() != 1 && l.values.size() == 1)) band = std::move(l);
        if (band->values.size() == 1) break;
    }
    if (band) return *band;
    // Decimal places, one entry or several on the line.
    {
        std::string left;
        std::size_t at = 0;
        for (const auto& m : w.places->finditer(s)) {
            left += s.substr(at, static_cast<std::size_t>(m.start()) - at);
            at = static_cast<std::size_t>(m.end());
            const std::string p = m.group("p");
            const auto dot = p.find_first_of(".,");
            const int n = dot == std::string::npos ? 0 : static_cast<int>(p.size() - dot - 1);
            out.places.push_back(PlacesRow{n, to_number(m.group("v"))});
        }
        left += s.substr(std::min(at, s.size()));
        if (!out.places.empty() && values_in(left) && values_in(left)->empty()) {
            out.kind = Line::Kind::places;
            return out;
        }
        out.places.clear();
    }
    // A labelled value: "LINEAR: ±0.1", "ANGLES : 1", "TWO PLACE DECIMAL ±.01", "FLATNESS : 0.20".
    if (auto m = labelled.match(s); m && is_label(m->group("label"))) {
        const std::string label = kv::text::strip(m->group("label"));
        auto vals = values_in(m->group("rest"));
        out.kind = Line::Kind::label;
        if (vals && vals->size() == 1) {
            out.values = *vals;
            if (listed(w.linear, label)) out.kind = Line::Kind::flat;
            else if (listed(w.angular, label)) out.kind = Line::Kind::angle;
            for (const auto& [word, n] : w.place_labels)
                if (listed({word}, label)) {
                    out.kind = Line::Kind::places;
                    out.places.push_back(PlacesRow{n, vals->front()});
                }
        }
        return out;
    }
    return out;
}

Line read_line(std::string_view text) {
    const std::string s = folded(text);
    const NoteWords& w = words();
    std::size_t cut = 0;
    bool caption = false;
    for (const auto& m : w.caption->finditer(s)) {
        caption = true;
        cut = static_cast<std::size_t>(m.end());
    }
    Line out = read_rest(s.substr(cut), caption);
    out.caption = caption;
    return out;
}

}  // namespace

bool holds_caption(std::string_view text) { return words().caption->search(folded(text)).has_value(); }

NoteLine note_line(std::string_view line) {
    const Line l = read_line(line);
    if (l.caption) return NoteLine::caption;
    switch (l.kind) {
        case Line::Kind::words: return NoteLine::words;
        case Line::Kind::band: return l.values.empty() ? NoteLine::other : NoteLine::entry;
        case Line::Kind::places:
        case Line::Kind::flat:
        case Line::Kind::angle:
        case Line::Kind::label: return NoteLine::entry;
        default: return NoteLine::other;
    }
}

std::optional<Json> read_note(std::string_view text) {
    static const Regex breaks(R"([;\n])");
    OwnTable table;
    bool any_row = false;  // a band or decimal-places row, read or not
    std::vector<double> flats;
    for (const std::string& piece : breaks.split(folded(text))) {
        const Line l = read_line(piece);
        const auto good = [](double v) { return std::isfinite(v) && v > 0; };
        switch (l.kind) {
            case Line::Kind::band:
                any_row = true;
                if (l.values.size() == 1 && good(l.values.front())) {
                    SizeBand b = *l.band;
                    b.dev = l.values.front();
                    table.bands.push_back(b);
                } else {
                    table.sure = false;
                }
                break;
            case Line::Kind::places:
                any_row = true;
                for (const PlacesRow& p : l.places) {
                    if (good(p.dev)) table.places.push_back(p);
                    else table.sure = false;
                }
                break;
            case Line::Kind::flat:
                if (good(l.values.front())) flats.push_back(l.values.front());
                break;
            default: break;
        }
    }
    Json decl = Json::object();
    decl["standard"] = nullptr;
    decl["grade"] = nullptr;
    if (any_row) {
        if (!flats.empty() || (!table.bands.empty() && !table.places.empty())) table.sure = false;
        decl["table"] = to_json(table);
        return decl;
    }
    // A flat general tolerance of 1 or more is no value a note of sizes declares (as among the
    // requirements, where "±1" is read as a declaration not understood).
    if (flats.empty() || std::any_of(flats.begin(), flats.end(), [](double v) { return v >= 1; })) return std::nullopt;
    if (std::all_of(flats.begin(), flats.end(), [&](double v) { return v == flats.front(); })) {
        decl["value"] = flats.front();
        return decl;
    }
    table.sure = false;  // several flat values, none said to be for which sizes
    decl["table"] = to_json(table);
    return decl;
}

}  // namespace kv::tolerance
