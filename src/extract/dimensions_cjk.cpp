// Cutting runs that hold Chinese text, notes of words, or hole callouts with their signs, into
// the pieces that are dimensions, and the symbols that a text layer carries as GB2312 bytes.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "extract/dimensions.hpp"
#include "extract/dimensions_internal.hpp"
#include "util/box_index.hpp"
#include "util/errors.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::dimensions {

namespace {

bool is_ideograph(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

bool is_separator(char32_t c) {
    return is_ideograph(c) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF0F) ||
           (c >= 0xFF1A && c <= 0xFF20);
}

bool has_ideograph(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size())
        if (is_ideograph(text::next_cp(s, i))) return true;
    return false;
}

std::vector<std::string> process_words() {
    const config::Record& rec = config::load("techreq");
    const config::Record& sec = config::section(rec, "inline_dimension_keywords", "techreq");
    const config::Record& words = config::section(sec, "words", "techreq.inline_dimension_keywords");
    if (!words.is_array()) throw ValueError("配置 techreq.inline_dimension_keywords.words 应是文字列表");
    std::vector<std::string> out;
    for (const auto& w : words) {
        if (!w.is_string()) throw ValueError("配置 techreq.inline_dimension_keywords.words 应是文字列表");
        out.push_back(w.get<std::string>());
    }
    return out;
}

struct Piece {
    std::vector<std::size_t> ids;
    std::string text;
    std::string before;
};

}  // namespace

bool detail::holds_ideograph(std::string_view s) { return has_ideograph(s); }

std::vector<Run> split_cjk(const Run& r) {
    static const Regex dim_like(R"(\d)");
    if (!has_ideograph(r.text)) return {r};
    if (detail::is_loose_note(r)) return {};
    const std::vector<std::string> words = process_words();

    // Cut the text at the separators.
    std::vector<Piece> pieces;
    Piece cur;
    std::string before;
    bool space = false;
    std::size_t idx = 0;
    std::size_t pos = 0;
    const std::string_view t = r.text;
    while (pos < t.size()) {
        const std::size_t start = pos;
        const char32_t ch = text::next_cp(t, pos);
        if (ch == U' ') {
            space = true;
            continue;
        }
        if (idx >= r.chars.size()) break;
        const std::string_view ch_text = t.substr(start, pos - start);
        if (is_separator(ch)) {
            if (!cur.ids.empty()) {
                cur.before = before;
                pieces.push_back(std::move(cur));
                before.clear();
            }
            cur = Piece{};
            before += ch_text;
        } else {
            if (space && !cur.ids.empty()) cur.text += ' ';
            cur.text += ch_text;
            cur.ids.push_back(idx);
        }
        space = false;
        ++idx;
    }
    if (!cur.ids.empty()) {
        cur.before = before;
        pieces.push_back(std::move(cur));
    }

    std::vector<Run> out;
    for (Piece& pc : pieces) {
        // A hyphen that chains a piece to the Chinese word after it ("4-M5-深10") is no part of it.
        std::string piece_text = text::strip_chars(pc.text, " .,:;");
        while (text::ends_with(piece_text, "-"))
            piece_text = text::strip_chars(std::string_view(piece_text).substr(0, piece_text.size() - 1), " .,:;");
        if (!dim_like.search(piece_text)) continue;
        const ParsedDim p = kv::dimparse::parse(piece_text);
        const bool self_evident = (p.category && *p.category != "length" && *p.category != "angle") ||
                                  (p.count && *p.count != 0) || p.upper.has_value();
        if (!self_evident) {
            bool linked = false;
            for (const std::string& w : words)
                if (text::ends_with(pc.before, w)) {
                    linked = true;
                    break;
                }
            if (!linked) continue;
        }
        // Trim the positions in step with the text.
        auto trimmable = [&](std::size_t id) { return text::contains(".,:;", r.chars[id].text); };
        std::size_t lo = 0, hi = pc.ids.size();
        while (lo < hi && trimmable(pc.ids[lo])) ++lo;
        while (lo < hi && (trimmable(pc.ids[hi - 1]) || r.chars[pc.ids[hi - 1]].text == "-")) --hi;
        if (lo >= hi) continue;
        std::vector<kv::pdfio::Char> chars;
        std::vector<double> advs;
        for (std::size_t k = lo; k < hi; ++k) {
            const std::size_t id = pc.ids[k];
            chars.push_back(r.chars[id]);
            advs.push_back(id < r.advs.size() ? r.advs[id] : 0.0);
        }
        out.push_back(detail::make_run(std::move(chars), piece_text, r.angle, r.size, r.em, std::move(advs)));
    }
    return out;
}

namespace {

const Regex& dim_like() {
    static const Regex re(R"(\d)");
    return re;
}

// The symbols of dimension texts in GB2312, as a text layer reads the two bytes of each when it
// takes them for Latin-1 (or Windows-1252) characters one by one.
struct GbPair {
    char32_t lead, trail;
    const char* symbol;
};
constexpr GbPair GB_PAIRS[] = {
    {0xA1, 0xC0, "±"}, {0xA1, 0xE3, "°"}, {0xA1, 0xC1, "×"}, {0xA1, 0xE4, "′"}, {0xA1, 0xE5, "″"},
    {0xA1, 0xDC, "≤"}, {0xA1, 0xDD, "≥"}, {0xA6, 0xB5, "Φ"}, {0xA6, 0xD5, "φ"},
};

const char* gb_symbol(const std::string& lead, const std::string& trail) {
    const std::u32string a = text::to_u32(lead), b = text::to_u32(trail);
    if (a.size() != 1 || b.size() != 1) return nullptr;
    for (const GbPair& p : GB_PAIRS)
        if (p.lead == a[0] && p.trail == b[0]) return p.symbol;
    return nullptr;
}

// How well a text reads as a dimension: none when not at all, else the grammar's confidence.
std::optional<double> reading(const std::string& t) {
    if (!dim_like().search(t) || not_dimension(text::replace_all(t, " ", ""))) return std::nullopt;
    const ParsedDim p = kv::dimparse::parse(t);
    if (!p.category) return std::nullopt;
    return p.confidence;
}

}  // namespace

Run gb_symbols(const Run& r) {
    // The characters with each pair taken as its symbol, and the text with its blanks.
    std::vector<kv::pdfio::Char> chars;
    std::vector<double> advs;
    std::string decoded;
    bool any = false;
    std::size_t idx = 0;
    bool blank = false;
    for (std::size_t pos = 0; pos < r.text.size() && idx < r.chars.size();) {
        if (text::next_cp(r.text, pos) == U' ') {
            blank = true;
            continue;
        }
        if (blank) decoded += ' ';
        blank = false;
        const kv::pdfio::Char& c = r.chars[idx];
        const double adv = idx < r.advs.size() ? r.advs[idx] : 0.0;
        // The pair's second character follows at once, with no blank between them.
        const char* sym = nullptr;
        if (idx + 1 < r.chars.size() && pos < r.text.size() && r.text[pos] != ' ')
            sym = gb_symbol(c.text, r.chars[idx + 1].text);
        if (sym) {
            const kv::pdfio::Char& d = r.chars[idx + 1];
            kv::pdfio::Char m = c;
            m.text = sym;
            m.x0 = std::min(c.x0, d.x0);
            m.y0 = std::min(c.y0, d.y0);
            m.x1 = std::max(c.x1, d.x1);
            m.y1 = std::max(c.y1, d.y1);
            chars.push_back(m);
            advs.push_back(adv + (idx + 1 < r.advs.size() ? r.advs[idx + 1] : 0.0));
            decoded += sym;
            text::next_cp(r.text, pos);  // the pair's second character
            idx += 2;
            any = true;
            continue;
        }
        chars.push_back(c);
        advs.push_back(adv);
        decoded += c.text;
        ++idx;
    }
    if (!any) return r;
    // Kept only where the run then reads as a dimension, and no worse than as it stands.
    const std::optional<double> now = reading(r.text), then = reading(decoded);
    if (!then || (now && *now > *then)) return r;
    const double em = kv::runs::run_em(chars);
    return detail::make_run(std::move(chars), std::move(decoded), r.angle, r.size, em, std::move(advs));
}

std::vector<Run> split_worded(const Run& r) {
    // An angle with its tolerance: ± and a value, or a plus and a minus deviation; the degree
    // signs may stand apart from their numbers. A number joined to a letter before it is part
    // of a word (recognition reads the 1 of "105" as I, and "IO5°" is no angle of 5°).
    static const Regex angle(
        R"((?<![A-Za-z\d.,])\d+(?:[.,]\d+)?\s*°\s*(?:±\s*\d+(?:[.,]\d+)?(?:\s*°)?|\+\s*\d+(?:[.,]\d+)?(?:\s*°)?\s*/?\s*-\s*\d+(?:[.,]\d+)?(?:\s*°)?)(?![\d.,]))");
    // A clause of a numbered list of notes ("f. … ANGLE IS 105°±3°") is a requirement, read
    // with the notes, not a callout.
    static const Regex clause(R"(^\s*(?:\d{1,2}|[A-Za-z])[.)、．]\s)");
    if (!not_dimension(r.plain()) || clause.search(r.text)) return {r};
    std::vector<Run> out;
    for (const Match& m : angle.finditer(r.text)) {
        const auto a = static_cast<std::size_t>(m.start(0)), b = static_cast<std::size_t>(m.end(0));
        // The characters of the match: every code point of the text but the blanks has one.
        std::vector<kv::pdfio::Char> chars;
        std::vector<double> advs;
        std::size_t idx = 0;
        for (std::size_t pos = 0; pos < r.text.size() && idx < r.chars.size();) {
            const std::size_t start = pos;
            if (text::next_cp(r.text, pos) == U' ') continue;
            if (start >= a && start < b) {
                chars.push_back(r.chars[idx]);
                advs.push_back(idx < r.advs.size() ? r.advs[idx] : 0.0);
            }
            ++idx;
        }
        if (chars.empty()) continue;
        out.push_back(detail::make_run(std::move(chars), text::strip(m.group(0)), r.angle, r.size, r.em, std::move(advs)));
    }
    if (out.empty()) return {r};
    return out;
}

std::vector<Run> split_hole_signs(const Run& r) {
    static const Regex dim_like(R"(\d)");
    auto is_sign = [](char32_t c) { return c == U'⌴' || c == U'⌵' || c == U'↧'; };
    bool any = false;
    for (std::size_t pos = 0; pos < r.text.size();)
        if (is_sign(text::next_cp(r.text, pos))) any = true;
    if (!any) return {r};

    std::vector<Run> out;
    std::vector<std::size_t> ids;
    std::string piece;
    auto flush = [&] {
        const std::string t = text::strip(piece);
        if (!ids.empty() && dim_like.search(t)) {
            std::vector<kv::pdfio::Char> chars;
            std::vector<double> advs;
            for (std::size_t id : ids) {
                chars.push_back(r.chars[id]);
                advs.push_back(id < r.advs.size() ? r.advs[id] : 0.0);
            }
            out.push_back(detail::make_run(std::move(chars), t, r.angle, r.size, r.em, std::move(advs)));
        }
        ids.clear();
        piece.clear();
    };
    std::size_t idx = 0;
    bool sink = false;  // after a countersink sign, whose diameter and angle are "Ø12×90°" (or "Ø12x90°")
    const std::string_view t = r.text;
    for (std::size_t pos = 0; pos < t.size();) {
        const std::size_t start = pos;
        const char32_t ch = text::next_cp(t, pos);
        if (ch == U' ') {
            if (!ids.empty()) piece += ' ';
            continue;
        }
        if (idx >= r.chars.size()) break;
        if (is_sign(ch) || (sink && (ch == U'×' || ch == U'x' || ch == U'X'))) {
            flush();
            if (is_sign(ch)) sink = ch == U'⌵';
        } else {
            piece += t.substr(start, pos - start);
            ids.push_back(idx);
        }
        ++idx;
    }
    flush();
    return out;
}

namespace detail {

namespace {

bool hole_sign(char32_t c) { return c == U'⌴' || c == U'⌵' || c == U'↧'; }

// Whether a character opens a part of a hole note: a counterbore, countersink or depth sign, or
// the depth word 深.
bool note_part_sign(const kv::pdfio::Char& c) {
    const std::u32string u = text::to_u32(c.text);
    return u.size() == 1 && (hole_sign(u[0]) || u[0] == U'深');
}

// The count of a hole callout read from a piece (a diameter or a thread with its count), or none.
std::optional<int> hole_count(const Run& piece) {
    const ParsedDim p = kv::dimparse::parse(piece.text);
    if (!p.count || !p.category || (*p.category != "diameter" && *p.category != "thread")) return std::nullopt;
    return p.count;
}

// The position of a character in a run, or none.
std::optional<std::size_t> index_in(const Run& r, const kv::pdfio::Char& c) {
    for (std::size_t i = 0; i < r.chars.size(); ++i)
        if (r.chars[i] == c) return i;
    return std::nullopt;
}

}  // namespace

std::vector<CarriedCount> hole_note_counts(const std::vector<Run>& lines, const std::vector<std::vector<Run>>& pieces) {
    std::vector<CarriedCount> out;
    const std::size_t n = std::min(lines.size(), pieces.size());
    // Per line: the count it carries to the parts of its note with the callout it comes from
    // (none: it carries none), and the lines that may be such parts (they hold a hole sign or 深).
    std::vector<std::optional<int>> carries(n);
    std::vector<std::string> head(n);
    std::vector<std::size_t> parts;
    for (std::size_t i = 0; i < n; ++i) {
        const Run& line = lines[i];
        if (line.chars.empty()) continue;
        // (A recognised line may have lost the sign it opens with and still hold its depth sign.)
        if (std::any_of(line.chars.begin(), line.chars.end(), note_part_sign)) parts.push_back(i);
        // Within the line: the pieces after a counted hole callout that a sign or 深 opens.
        std::optional<std::size_t> last;  // where the piece before ended
        for (const Run& q : pieces[i]) {
            if (q.chars.empty()) continue;
            const std::optional<std::size_t> first = index_in(line, q.chars.front());
            if (!first) continue;
            bool after_sign = false;
            for (std::size_t k = last ? *last + 1 : 0; k < *first; ++k)
                after_sign = after_sign || note_part_sign(line.chars[k]);
            if (const std::optional<int> own = hole_count(q)) {
                if (!carries[i]) carries[i] = own, head[i] = q.text;
            } else if (carries[i] && after_sign && !kv::dimparse::parse(q.text).count) {
                out.push_back({q.chars.front(), q.text, *carries[i], head[i]});
            }
            last = index_in(line, q.chars.back());
        }
    }
    // The lines of a note below its counted first line: a line that holds a hole sign or 深,
    // directly under a line that carries a count (half an em to two and a half ems above it,
    // starting within three ems of where it starts), takes that count for its pieces and carries
    // it on to the line below it.
    kv::util::BoxIndex index(n);
    for (std::size_t i = 0; i < n; ++i)
        if (!lines[i].chars.empty()) {
            const Rect b = lines[i].bbox();
            index.add(i, b[0], b[1], b[2], b[3]);
        }
    std::stable_sort(parts.begin(), parts.end(), [&lines](std::size_t a, std::size_t b) {
        return lines[a].center().second < lines[b].center().second;
    });
    for (int pass = 0; pass < 3; ++pass)
        for (const std::size_t i : parts) {
            if (carries[i]) continue;
            const Run& line = lines[i];
            const double em = std::abs(line.em);
            const Rect b = line.bbox();
            for (const std::size_t j : index.query(b[0] - 3 * em, b[1] - 3 * em, b[2] + 3 * em, b[3] + 3 * em)) {
                const Run& up = lines[j];
                if (j == i || !carries[j] || kv::runs::angle_diff(up.angle, line.angle) > 5.0) continue;
                const auto [ux, uy] = up.center();
                const double across = line.local(ux, uy).second;  // above the line: negative
                const double start = line.local(up.chars.front().cx(), up.chars.front().cy()).first - up.advs.front() / 2;
                if (across > -0.5 * em || across < -2.5 * em || std::abs(start) > 3.0 * em) continue;
                carries[i] = carries[j];
                head[i] = head[j];
                for (const Run& q : pieces[i])
                    if (!q.chars.empty() && !kv::dimparse::parse(q.text).count)
                        out.push_back({q.chars.front(), q.text, *carries[i], head[i]});
                break;
            }
        }
    return out;
}

void join_lone_counts(std::vector<Dimension>& dims) {
    static const Regex lone(R"(^(\d+)\s*[xX×]$)");
    // The extent of a dimension along u and its centre across, from its box along its direction
    // where it has one.
    const auto span = [](const Dimension& d, const kv::runs::Axes& ax) {
        const auto [u, n] = ax;
        double lo = 0, hi = 0, across = 0;
        if (d.obox) {
            const double c = d.obox->cx * u.first + d.obox->cy * u.second;
            lo = c - d.obox->half_len, hi = c + d.obox->half_len;
            across = d.obox->cx * n.first + d.obox->cy * n.second;
        } else {
            const Rect& b = d.bbox;
            const double xs[] = {b[0], b[2]}, ys[] = {b[1], b[3]};
            lo = hi = b[0] * u.first + b[1] * u.second;
            for (double x : xs)
                for (double y : ys) {
                    const double a = x * u.first + y * u.second;
                    lo = std::min(lo, a), hi = std::max(hi, a);
                }
            across = (b[0] + b[2]) / 2 * n.first + (b[1] + b[3]) / 2 * n.second;
        }
        return std::array<double, 3>{lo, hi, across};
    };
    std::vector<bool> gone(dims.size(), false);
    for (std::size_t i = 0; i < dims.size(); ++i) {
        const Dimension& c = dims[i];
        if (c.upper_text || c.lower_text || c.parsed.count) continue;
        const auto m = lone.match(text::strip(c.main_text));
        if (!m) continue;
        // A count is a few digits, never naught.
        const std::string digits = m->group(1);
        if (digits.size() > 4 || std::stoi(digits) < 1) continue;
        const int count = std::stoi(digits);
        const kv::runs::Axes ax = kv::runs::axes(c.angle);
        const double em = std::abs(c.em);
        const auto [clo, chi, cacross] = span(c, ax);
        std::optional<std::size_t> best;
        double best_gap = 0.0;
        for (std::size_t j = 0; j < dims.size(); ++j) {
            const Dimension& d = dims[j];
            if (j == i || gone[j] || d.parsed.count || !d.parsed.category || *d.parsed.category == "gdt" ||
                kv::runs::angle_diff(d.angle, c.angle) > 5.0 || lone.match(text::strip(d.main_text)))
                continue;
            const auto [dlo, dhi, dacross] = span(d, ax);
            const double gap = dlo - chi;
            if (gap < -0.3 * em || gap > 2.0 * em || std::abs(dacross - cacross) > 0.5 * em) continue;
            if (!best || gap < best_gap) best = j, best_gap = gap;
        }
        if (!best) continue;
        Dimension& d = dims[*best];
        d.parsed.count = count;
        append_note(d.parsed, "件数按前面单独读出的「" + text::strip(c.main_text) + "」计");
        gone[i] = true;
    }
    std::vector<Dimension> kept;
    kept.reserve(dims.size());
    for (std::size_t i = 0; i < dims.size(); ++i)
        if (!gone[i]) kept.push_back(std::move(dims[i]));
    dims = std::move(kept);
}

void carry_counts(std::vector<Dimension>& dims, const std::vector<CarriedCount>& counts) {
    for (Dimension& d : dims) {
        if (d.parsed.count || !d.parsed.category) continue;
        const std::string main = text::replace_all(d.main_text, " ", "");
        for (const CarriedCount& c : counts) {
            if (!inside(c.first.cx(), c.first.cy(), d.bbox) ||
                main.find(text::replace_all(c.text, " ", "")) == std::string::npos)
                continue;
            d.parsed.count = c.count;
            append_note(d.parsed, "件数按同一孔的标注「" + c.head + "」计");
            break;
        }
    }
    // A frame hung directly under a counted hole callout (its top within a line's height below
    // the callout, its start within one and a half ems of the callout's) holds for every hole.
    std::vector<std::size_t> holes;
    for (std::size_t i = 0; i < dims.size(); ++i) {
        const ParsedDim& p = dims[i].parsed;
        if (p.count && p.category && (*p.category == "diameter" || *p.category == "thread") &&
            kv::runs::angle_diff(dims[i].angle, 0.0) <= 5.0)
            holes.push_back(i);
    }
    for (Dimension& f : dims) {
        if (!f.parsed.category || *f.parsed.category != "gdt" || f.parsed.count ||
            kv::runs::angle_diff(f.angle, 0.0) > 5.0)
            continue;
        const Dimension* best = nullptr;
        double best_gap = 0.0;
        for (const std::size_t i : holes) {
            const Dimension& h = dims[i];
            const double em = std::abs(h.em);
            const double gap = f.bbox[1] - h.bbox[3];
            if (gap < -0.3 * em || gap > 1.2 * em || std::abs(f.bbox[0] - h.bbox[0]) > 1.5 * em) continue;
            if (!best || gap < best_gap) best = &h, best_gap = gap;
        }
        if (!best) continue;
        f.parsed.count = best->parsed.count;
        append_note(f.parsed, "件数按框格上方孔的标注「" + text::strip(best->main_text) + "」计");
    }
}

}  // namespace detail

}  // namespace kv::dimensions
