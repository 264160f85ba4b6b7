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
};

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
        return s;
    });
    return cache.get();
}

const kv::Regex& cjk_re() {
    static const kv::Regex re("[一-鿿]");
    return re;
}

const kv::Regex& scale_re() {
    static const kv::Regex re(R"(^\d+(?:\.\d+)?\s*:\s*\d+(?:\.\d+)?$)");
    return re;
}

const kv::Regex& digit_re() {
    static const kv::Regex re(R"(\d)");
    return re;
}

constexpr std::array<std::string_view, 13> COMPANY_SUFFIX = {
    "有限公司", "公司", "集团", "科技", "机械", "动力", "轴承", "工厂", "制造", "实业", "精密", "电器", "零部件"};

bool is_chinese(const std::string& s) { return cjk_re().search(s).has_value(); }

bool has_company_ending(std::string_view s) {
    return std::any_of(COMPANY_SUFFIX.begin(), COMPANY_SUFFIX.end(),
                       [s](std::string_view suf) { return s.ends_with(suf); });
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

// The value of the field whose caption is `cap` (a run of `rs`, the runs of `table`): see
// read_title_block. `usable` says whether a run may give a value at all.
template <class Usable>
std::string captioned_value(const Run& cap, const std::string& rest, const std::vector<const Run*>& rs,
                            const Rect& table, const std::vector<Segment>& lines, Usable usable) {
    if (!rest.empty()) return usable(cap) ? rest : std::string();
    const auto [cx, cy] = cap.center();
    auto text_in = [&](const Rect& cell) {
        std::vector<const Run*> in;
        for (const Run* r : rs) {
            if (r == &cap || !kv::regions::inside(r->center(), cell, -0.5)) continue;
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
    };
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

// Whether a text may be a drawing number: no Chinese, a digit, no scale, two characters or
// more, no material grade.
bool number_text(const std::string& t) {
    return !is_chinese(t) && digit_re().search(t) && !scale_re().search(t) && kv::text::length(t) >= 2 &&
           !material_grade(t);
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
            const bool next =
                side == Side::below
                    ? std::abs(c[1] - nc[3]) <= tol && std::abs(c[0] - nc[0]) <= tol && std::abs(c[2] - nc[2]) <= tol
                    : std::abs(c[0] - nc[2]) <= tol && std::abs(c[1] - nc[1]) <= tol && std::abs(c[3] - nc[3]) <= tol;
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
                    if (info.drawing_no.empty()) info.drawing_no = captioned_value(*r, *rest, rs, table, lines, usable);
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
        const Run* name = nullptr;
        if (info.part_name.empty()) {
            for (std::size_t i : cjk) {
                if (big_plain[i] != info.company) {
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
