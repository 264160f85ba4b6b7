#include "extract/titleblock.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string_view>

#include "core/config.hpp"
#include "util/errors.hpp"
#include "util/regex.hpp"
#include "util/stats.hpp"
#include "util/text.hpp"

namespace kv::titleblock {

namespace {

// Where a drawing number without a caption may stand beside the part name's cell.
enum class Side { below, right };

struct Settings {
    double big_ratio;
    double ocr_min_score;
    std::vector<Side> ocr_number_beside_name;
    std::vector<std::string> company_endings;  // how an organisation's name ends
    std::vector<std::string> captions;         // caption words of title-block cells beside TABLE_KEYWORDS
    std::vector<std::string> material_above;   // captions of the row under the uncaptioned material cell
};

std::vector<std::string> words(const kv::config::Record& sec, std::string_view key) {
    const std::string where = "extract.titleblock." + std::string(key);
    const auto& list = kv::config::section(sec, key, "extract.titleblock");
    std::vector<std::string> out;
    if (list.is_array())
        for (const auto& w : list)
            if (w.is_string() && !w.get<std::string>().empty()) out.push_back(w.get<std::string>());
    if (!list.is_array() || out.size() != list.size()) throw kv::ValueError("配置 " + where + " 应是文字列表");
    return out;
}

const Settings& settings() {
    static kv::config::Cached<Settings> cache([] {
        const auto& rec = kv::config::load("extract");
        const auto& sec = kv::config::section(rec, "titleblock", "extract");
        Settings s{kv::config::number(sec, "big_ratio", "extract.titleblock"),
                   kv::config::number(sec, "ocr_min_score", "extract.titleblock"),
                   {}};
        const auto& sides = kv::config::section(sec, "ocr_number_beside_name", "extract.titleblock");
        if (!sides.is_array()) throw kv::ValueError("配置 extract.titleblock.ocr_number_beside_name 应是方位列表");
        for (const auto& side : sides) {
            if (side == "below") s.ocr_number_beside_name.push_back(Side::below);
            else if (side == "right") s.ocr_number_beside_name.push_back(Side::right);
            else throw kv::ValueError("配置 extract.titleblock.ocr_number_beside_name 只能写 below 或 right");
        }
        s.company_endings = words(sec, "company_endings");
        s.captions = words(sec, "captions");
        s.material_above = words(sec, "material_above");
        return s;
    });
    return cache.get();
}

const kv::Regex& cjk_re() {
    static const kv::Regex re("[一-鿿]");
    return re;
}

// A scale ("1:2", "1：2", "9/10"), a plain decimal number (a scale or a weight written "1.0"), a
// number with its unit ("1.000mm", "2.4kg") or a sheet size ("A3").
const kv::Regex& scale_size_unit_re() {
    static const kv::Regex re(R"(^(?:\d+(?:[.,]\d+)?\s*[:：/]\s*\d+(?:[.,]\d+)?|\d+[.,]\d+|)"
                              R"(\d+(?:[.,]\d+)?\s*(?:mm|cm|m|in|inch|kg|g|"|″)|[AB][0-5](?:[×xX+]\d)?)$)",
                              kv::Regex::IGNORECASE);
    return re;
}

// Whether a text reads as a date: with a four-digit year first ("2026.03.15", "2017-10",
// "2017年10月11日"), or day and month around a two- or four-digit year ("13-01-18", "11/10/2017",
// "18-01-13"), with a month and a day that can be.
bool date_text(const std::string& t) {
    static const kv::Regex year_first(R"(^(?:19|20)\d{2}\s*[-./年]\s*(\d{1,2})(?:\s*[-./月]\s*(\d{1,2})日?)?$)");
    static const kv::Regex year_last(R"(^(\d{1,2})[-./](\d{1,2})[-./](?:\d{2}|\d{4})$)");
    if (auto m = year_first.fullmatch(t)) {
        const int month = std::stoi(m->group(1));
        return month >= 1 && month <= 12 &&
               (m->start(2) < 0 || (std::stoi(m->group(2)) >= 1 && std::stoi(m->group(2)) <= 31));
    }
    if (auto m = year_last.fullmatch(t)) {
        const int a = std::stoi(m->group(1)), b = std::stoi(m->group(2));
        return a >= 1 && b >= 1 && a <= 31 && b <= 31 && (a <= 12 || b <= 12);
    }
    return false;
}

// Whether a value of the title block reads as another field's: a scale, a date, a sheet size
// or a number with its unit. Such a value is never the drawing number.
bool other_field_value(const std::string& t) {
    const std::string v = kv::text::strip(t);
    return scale_size_unit_re().fullmatch(v).has_value() || date_text(v);
}

const kv::Regex& digit_re() {
    static const kv::Regex re(R"(\d)");
    return re;
}

bool is_chinese(const std::string& s) { return cjk_re().search(s).has_value(); }

bool has_company_ending(std::string_view s) {
    const auto& endings = settings().company_endings;
    return std::any_of(endings.begin(), endings.end(), [s](const std::string& suf) { return s.ends_with(suf); });
}

using kv::stats::median;

// Lowest recognition score of a run's characters; a run without characters has no low score.
double min_score(const kv::runs::Run& run) {
    double m = std::numeric_limits<double>::infinity();
    for (const auto& c : run.chars) m = std::min(m, c.score);
    return m;
}

// A material grade as title blocks write it: steel numbers (45, 40Cr, 20CrMnTi, 06Cr19Ni10),
// structural steels (Q235A), cast irons and cast steels (HT200, QT450-10, ZG270-500).
bool material_grade(const std::string& t) {
    static const kv::Regex re(
        R"(^(?:\d{2}(?:[A-Z][a-z]?\d*)*|Q\d{3}[A-E]?(?:\.?F)?|(?:HT|QT|KT[HZB]?|ZG|ZL)\d{3}(?:-\d+)*)$)");
    return re.fullmatch(t).has_value();
}

using Run = kv::runs::Run;
using kv::pdfio::Segment;

// The cell of a ruled table around a point: the nearest lines on each side of it that pass
// the point, the table's own edges where none does.
Rect cell_at(double x, double y, const Rect& table, const std::vector<Segment>& lines) {
    constexpr double T = 1.0;  // a line passes the point when it reaches to within a point of it
    Rect c = table;
    for (const Segment& s : lines) {
        if (s.is_vertical() && std::min(s.y0, s.y1) - T <= y && y <= std::max(s.y0, s.y1) + T && s.x0 >= table[0] - T &&
            s.x0 <= table[2] + T) {
            if (s.x0 < x) c[0] = std::max(c[0], s.x0);
            else if (s.x0 > x) c[2] = std::min(c[2], s.x0);
        } else if (s.is_horizontal() && std::min(s.x0, s.x1) - T <= x && x <= std::max(s.x0, s.x1) + T &&
                   s.y0 >= table[1] - T && s.y0 <= table[3] + T) {
            if (s.y0 < y) c[1] = std::max(c[1], s.y0);
            else if (s.y0 > y) c[3] = std::min(c[3], s.y0);
        }
    }
    return c;
}

// The text after a caption at the start of `plain` ("图号：KV-01" gives "KV-01"), none when the
// text does not start with one of `captions`.
template <std::size_t N>
std::optional<std::string> after_caption(const std::string& plain, const std::array<std::string_view, N>& captions) {
    for (std::string_view cap : captions) {
        if (!std::string_view(plain).starts_with(cap)) continue;
        std::string rest = plain.substr(cap.size());
        for (std::string_view colon : {":", "："})
            if (std::string_view(rest).starts_with(colon)) rest = rest.substr(colon.size());
        return rest;
    }
    return std::nullopt;
}

// Whether a run's text is a caption of the title block rather than a value.
bool caption_text(const std::string& plain) {
    if (after_caption(plain, DRAWING_NO_CAPTIONS) || after_caption(plain, MATERIAL_CAPTIONS)) return true;
    return std::any_of(kv::regions::TABLE_KEYWORDS.begin(), kv::regions::TABLE_KEYWORDS.end(),
                       [&plain](std::string_view k) { return plain.find(k) != std::string::npos; });
}

// Whether a Chinese text is a caption of the block, never a part name: a caption word of two
// characters or more at its start (TABLE_KEYWORDS and the configured captions; "标准化程琳" is a
// caption and the signature beside it read as one text), or a sheet count ("共 2 张", "第1张").
bool caption_word(const std::string& plain) {
    static const kv::Regex sheets(R"(^(?:共|第)\s*\d+\s*[张页])");
    if (sheets.search(plain)) return true;
    const auto starts = [&plain](std::string_view w) {
        return kv::text::length(w) >= 2 && std::string_view(plain).starts_with(w);
    };
    return std::any_of(kv::regions::TABLE_KEYWORDS.begin(), kv::regions::TABLE_KEYWORDS.end(), starts) ||
           std::any_of(settings().captions.begin(), settings().captions.end(), starts);
}

// The text of the runs of `rs` inside `cell` that are no captions, line by line and left to
// right, joined by blanks; empty when one of them is not `usable`. `skip` is left out.
template <class Usable>
std::string cell_text(const std::vector<const Run*>& rs, const Rect& cell, const Run* skip, Usable usable) {
    std::vector<const Run*> in;
    for (const Run* r : rs) {
        if (r == skip || !kv::regions::inside(r->center(), cell, -0.5)) continue;
        if (caption_text(r->plain())) continue;
        in.push_back(r);
    }
    std::stable_sort(in.begin(), in.end(), [](const Run* a, const Run* b) {
        return a->center().second < b->center().second - 0.5 * a->em ||
               (std::abs(a->center().second - b->center().second) <= 0.5 * a->em &&
                a->center().first < b->center().first);
    });
    std::vector<std::string> parts;
    for (const Run* r : in) {
        if (!usable(*r)) return std::string();
        parts.push_back(r->plain());
    }
    return kv::text::join(parts, " ");
}

// The value of the field whose caption is `cap` (a run of `rs`, the runs of `table`): see
// read_title_block. `usable` says whether a run may give a value at all.
template <class Usable>
std::string captioned_value(const Run& cap, const std::string& rest, const std::vector<const Run*>& rs,
                            const Rect& table, const std::vector<Segment>& lines, Usable usable) {
    if (!rest.empty()) return usable(cap) ? rest : std::string();
    const auto [cx, cy] = cap.center();
    auto text_in = [&](const Rect& cell) { return cell_text(rs, cell, &cap, usable); };
    const Rect own = cell_at(cx, cy, table, lines);
    std::string v = text_in(own);
    if (v.empty() && own[2] + 1 < table[2]) v = text_in(cell_at(own[2] + 1, cy, table, lines));
    if (v.empty() && own[3] + 1 < table[3]) v = text_in(cell_at(cx, own[3] + 1, table, lines));
    return v;
}

// The direction most of the runs are written in (the first such run's), 0 for none.
double writing_direction(const std::vector<const Run*>& rs) {
    double best = 0;
    std::size_t most = 0;
    for (const Run* a : rs) {
        const auto n = static_cast<std::size_t>(std::count_if(
            rs.begin(), rs.end(), [&](const Run* b) { return kv::runs::angle_diff(a->angle, b->angle) <= 10.0; }));
        if (n > most) most = n, best = a->angle;
    }
    return best;
}

// Whether a text may be a drawing number: no Chinese, a digit, two characters or more, no
// material grade, and nothing that reads as a scale, a date, a sheet size or a unit.
bool number_text(const std::string& t) {
    return !is_chinese(t) && digit_re().search(t) && kv::text::length(t) >= 2 && !material_grade(t) &&
           !other_field_value(t);
}

// The material mark of a GB/T 10609.1 title block, which stands without a caption of its own
// in the large middle cell: the text of the ruled cell whose lower edge is the upper edge of a
// row of two or more cells captioned with `material_above` words (stage, weight, scale) and that
// spans all of them. Empty when no such cell holds text, or the block has no such row.
template <class Usable>
std::string material_over_captions(const std::vector<const Run*>& rs, const Rect& table,
                                   const std::vector<Segment>& lines, double typical, Usable usable) {
    const double tol = std::max(1.5, 0.3 * typical);
    const auto& words = settings().material_above;
    std::vector<Rect> heads;
    for (const Run* r : rs) {
        const std::string p = kv::text::replace_all(r->plain(), " ", "");
        if (std::find(words.begin(), words.end(), p) == words.end()) continue;
        const auto [x, y] = r->center();
        heads.push_back(cell_at(x, y, table, lines));
    }
    for (const Rect& h : heads) {
        // the captions standing on this one's row, the cells sharing its upper edge
        double x0 = h[0], x1 = h[2];
        int n = 0;
        for (const Rect& o : heads)
            if (std::abs(o[1] - h[1]) <= tol && std::abs(o[3] - h[3]) <= tol) {
                ++n;
                x0 = std::min(x0, o[0]);
                x1 = std::max(x1, o[2]);
            }
        if (n < 2) continue;
        for (const Run* r : rs) {
            const auto [x, y] = r->center();
            if (y >= h[1] || x < x0 || x > x1) continue;
            const Rect c = cell_at(x, y, table, lines);
            if (std::abs(c[3] - h[1]) > tol || c[0] > x0 + tol || c[2] < x1 - tol) continue;
            std::string v = cell_text(rs, c, nullptr, usable);
            if (!v.empty()) return v;
        }
    }
    return {};
}

// Whether the span from `lo` to `hi` along axis `a` (0: x, 1: y) in the row or column of cell
// `c` is filled, edge to edge, by ruled cells that each hold only values that read as another
// field's (a sheet size, a scale, a date), one at least.
bool rest_of_edge_is_other_fields(const std::vector<const Run*>& rs, const Rect& table,
                                  const std::vector<Segment>& lines, double lo, double hi, const Rect& c,
                                  std::size_t a, double tol) {
    const std::size_t b = 1 - a;
    std::vector<Rect> cells;
    for (const Run* r : rs) {
        const auto [x, y] = r->center();
        const double along = a == 0 ? x : y, across = a == 0 ? y : x;
        if (along < lo || along > hi || across < c[b] || across > c[b + 2]) continue;
        if (!other_field_value(r->plain())) return false;
        const Rect cell = cell_at(x, y, table, lines);
        if (std::none_of(cells.begin(), cells.end(), [&](const Rect& o) { return o == cell; })) cells.push_back(cell);
    }
    if (cells.empty()) return false;
    std::sort(cells.begin(), cells.end(), [a](const Rect& p, const Rect& q) { return p[a] < q[a]; });
    double at = lo;
    for (const Rect& cell : cells) {
        if (std::abs(cell[a] - at) > tol || std::abs(cell[b] - c[b]) > tol || std::abs(cell[b + 2] - c[b + 2]) > tol)
            return false;
        at = cell[a + 2];
    }
    return std::abs(at - hi) <= tol;
}

// On a recognised page, the drawing number that stands without a caption in the ruled cell
// next to the part name's, on one of the configured sides: the cell shares the name cell's edge
// and spans the same lines, and the number is the only text in it. Title blocks that stack
// name and number (GB/T 10609.1) place them so; anywhere else a number of the block (a weight,
// a date, a misread material) could be taken for it, so none is taken. Empty when no such cell
// holds one enlarged, well-scored number.
std::string number_beside_name(const Run& name, const std::vector<const Run*>& numbers,
                               const std::vector<const Run*>& rs, const Rect& table, const std::vector<Segment>& lines,
                               double typical) {
    const double tol = std::max(1.5, 0.3 * typical);
    const auto [nx, ny] = name.center();
    const Rect nc = cell_at(nx, ny, table, lines);
    auto alone = [&](const Run* r, const Rect& cell) {
        return std::none_of(rs.begin(), rs.end(),
                            [&](const Run* o) { return o != r && kv::regions::inside(o->center(), cell); });
    };
    if (!alone(&name, nc)) return {};  // a name sharing its cell leaves the cell's place in doubt
    for (const Run* r : numbers) {
        const auto [x, y] = r->center();
        const Rect c = cell_at(x, y, table, lines);
        for (Side side : settings().ocr_number_beside_name) {
            // along: the axis the two cells stand on (0 across for below, 1 down for right)
            const std::size_t a = side == Side::below ? 0 : 1, b = 1 - a;
            if (std::abs(c[b] - nc[b + 2]) > tol) continue;  // the cells share the name cell's edge
            const bool from_lo = std::abs(c[a] - nc[a]) <= tol, to_hi = std::abs(c[a + 2] - nc[a + 2]) <= tol;
            bool next = from_lo && to_hi;
            // a narrower cell from one end of the name cell's edge, its neighbours there holding
            // a sheet size, a scale or a date each, is the number's share of the edge
            if (!next && (from_lo || to_hi) && c[a] >= nc[a] - tol && c[a + 2] <= nc[a + 2] + tol)
                next = rest_of_edge_is_other_fields(rs, table, lines, from_lo ? c[a + 2] : nc[a],
                                                    from_lo ? nc[a + 2] : c[a], c, a, tol);
            if (next && alone(r, c)) return r->plain();
        }
    }
    return {};
}

}  // namespace

TitleInfo read_title_block(const std::vector<Run>& runs, const std::vector<Rect>& tables, bool ocr,
                           const std::vector<Segment>& lines) {
    const Settings& cfg = settings();
    TitleInfo info;
    auto usable = [&](const Run& r) { return !ocr || min_score(r) >= cfg.ocr_min_score; };

    // Fields with a caption: read beside it, on every table, before any enlarged text is looked at.
    bool number_captioned = false;
    if (!lines.empty()) {
        for (const auto& table : tables) {
            std::vector<const Run*> rs;
            for (const auto& run : runs)
                if (kv::regions::inside(run.center(), table)) rs.push_back(&run);
            for (const Run* r : rs) {
                const std::string p = r->plain();
                if (auto rest = after_caption(p, DRAWING_NO_CAPTIONS)) {
                    // beside its caption no other number of the table is taken for it, so a
                    // recognised page gives it too, from well-scored characters
                    number_captioned = true;
                    if (info.drawing_no.empty()) {
                        info.drawing_no = captioned_value(*r, *rest, rs, table, lines, usable);
                        // a scale, a date or a sheet size found there is another field's value
                        if (other_field_value(info.drawing_no)) info.drawing_no.clear();
                    }
                } else if (auto m = after_caption(p, MATERIAL_CAPTIONS); m && info.material.empty()) {
                    info.material = captioned_value(*r, *m, rs, table, lines, usable);
                }
            }
        }
    }
    for (const auto& table : tables) {
        std::vector<const Run*> rs;
        for (const auto& run : runs)
            if (kv::regions::inside(run.center(), table)) rs.push_back(&run);
        if (rs.size() < 3) continue;

        std::vector<double> ems;
        ems.reserve(rs.size());
        for (const auto* r : rs) ems.push_back(r->em);
        const double typical = median(std::move(ems));

        std::vector<const Run*> big;
        for (const auto* r : rs)
            if (r->em >= cfg.big_ratio * typical) big.push_back(r);
        std::stable_sort(big.begin(), big.end(), [](const auto* a, const auto* b) { return a->em > b->em; });
        if (ocr) {
            std::erase_if(big, [&](const auto* r) { return !(min_score(*r) >= cfg.ocr_min_score); });
            // a short word read across the table's lines (two characters side by side taken for
            // one written upright) has the wrong text and the height of its width
            const double along = writing_direction(rs);
            std::erase_if(big, [&](const auto* r) { return kv::runs::angle_diff(r->angle, along) > 10.0; });
        }

        std::vector<std::string> big_plain;
        big_plain.reserve(big.size());
        for (const auto* r : big) big_plain.push_back(r->plain());

        std::vector<std::size_t> cjk;
        for (std::size_t i = 0; i < big.size(); ++i)
            if (is_chinese(big_plain[i])) cjk.push_back(i);

        if (info.company.empty()) {
            for (std::size_t i : cjk) {
                if (has_company_ending(big_plain[i])) {
                    info.company = big_plain[i];
                    break;
                }
            }
        }
        if (info.material.empty() && !lines.empty())
            info.material = material_over_captions(rs, table, lines, typical, usable);
        const Run* name = nullptr;
        if (info.part_name.empty()) {
            for (std::size_t i : cjk) {
                // the organisation's name and a caption are no part name
                if (big_plain[i] != info.company && !caption_word(big_plain[i])) {
                    info.part_name = big_plain[i];
                    name = big[i];
                    break;
                }
            }
        }
        if (info.drawing_no.empty() && !number_captioned) {
            std::vector<const Run*> numbers;
            for (std::size_t i = 0; i < big.size(); ++i)
                if (number_text(big_plain[i])) numbers.push_back(big[i]);
            if (!ocr && !numbers.empty()) info.drawing_no = numbers.front()->plain();
            else if (ocr && name && !lines.empty())
                info.drawing_no = number_beside_name(*name, numbers, rs, table, lines, typical);
        }
    }
    return info;
}

}  // namespace kv::titleblock
