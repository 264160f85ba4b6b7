#include "extract/regions_internal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "util/box_index.hpp"
#include "util/errors.hpp"
#include "util/numfmt.hpp"
#include "util/text.hpp"

namespace kv::regions {

using kv::pdfio::PageData;
using kv::pdfio::Segment;

// ---- Rectangles -------------------------------------------------------------------------

Rect union_of(const std::vector<Rect>& boxes) {
    if (boxes.empty()) throw kv::InternalError("没有可以合并的矩形");
    Rect r = boxes.front();
    for (const Rect& b : boxes) {
        r[0] = std::min(r[0], b[0]);
        r[1] = std::min(r[1], b[1]);
        r[2] = std::max(r[2], b[2]);
        r[3] = std::max(r[3], b[3]);
    }
    return r;
}

bool inside(const Point& pt, const Rect& r, double pad) {
    return r[0] - pad <= pt.first && pt.first <= r[2] + pad && r[1] - pad <= pt.second && pt.second <= r[3] + pad;
}

double overlap_area(const Rect& a, const Rect& b, double pad) {
    const double w = std::min(a[2], b[2]) + pad - std::max(a[0], b[0]);
    const double h = std::min(a[3], b[3]) + pad - std::max(a[1], b[1]);
    return std::max(w, 0.0) * std::max(h, 0.0);
}

double iou(const Rect& a, const Rect& b, double pad) {
    const double inter = overlap_area(a, b, pad);
    if (!(inter > 0)) return 0.0;
    const double A = (a[2] - a[0] + pad) * (a[3] - a[1] + pad);
    const double B = (b[2] - b[0] + pad) * (b[3] - b[1] + pad);
    const double div = A + B - inter;
    if (!(div > 0)) return 0.0;  // only reachable with inverted boxes, which no caller makes
    return inter / div;
}

// ---- Settings ---------------------------------------------------------------------------

namespace detail {

Settings parse_settings(const kv::config::Record& sec) {
    constexpr std::string_view where = "extract.regions";
    Settings s;
    s.frame_margin = kv::config::number(sec, "frame_margin", where);
    s.frame_min_len = kv::config::number(sec, "frame_min_len", where);
    s.long_vertical = kv::config::number(sec, "long_vertical", where);
    s.touch_tol = kv::config::number(sec, "touch_tol_pt", where);
    const kv::config::Record& captions = kv::config::section(sec, "design_table_captions", where);
    if (!captions.is_array()) throw kv::ValueError("配置 extract.regions.design_table_captions 应是文字列表");
    for (const auto& c : captions) {
        if (!c.is_string() || c.get<std::string>().empty())
            throw kv::ValueError("配置 extract.regions.design_table_captions 应是文字列表");
        s.design_captions.push_back(c.get<std::string>());
    }
    const kv::config::Record& headers = kv::config::section(sec, "parts_list_headers", where);
    if (!headers.is_array()) throw kv::ValueError("配置 extract.regions.parts_list_headers 应是文字列表");
    for (const auto& h : headers) {
        const std::string word = h.is_string() ? header_word(h.get<std::string>()) : std::string();
        if (word.empty()) throw kv::ValueError("配置 extract.regions.parts_list_headers 应是文字列表");
        s.parts_headers.push_back(word);
    }
    return s;
}

}  // namespace detail

const Settings& settings() {
    static kv::config::Cached<Settings> cache(
        [] { return detail::parse_settings(kv::config::section(kv::config::load("extract"), "regions", "extract")); });
    return cache.get();
}

// ---- Drawing frame ----------------------------------------------------------------------

namespace {
// is_frame and detail::touch with the settings read once by the caller, for loops over a
// page's segments.
bool frame_with(const Segment& s, double w, double h, const Settings& cfg) {
    if (s.is_horizontal() && std::abs(s.x1 - s.x0) >= cfg.frame_min_len * w)
        return s.y0 <= cfg.frame_margin * h || s.y0 >= (1 - cfg.frame_margin) * h;
    if (s.is_vertical() && std::abs(s.y1 - s.y0) >= cfg.frame_min_len * h)
        return s.x0 <= cfg.frame_margin * w || s.x0 >= (1 - cfg.frame_margin) * w;
    return false;
}

bool touch_within(const Segment& hs, const Segment& vs, double T) {
    const double hx0 = std::min(hs.x0, hs.x1), hx1 = std::max(hs.x0, hs.x1);
    const double vy0 = std::min(vs.y0, vs.y1), vy1 = std::max(vs.y0, vs.y1);
    return hx0 - T <= vs.x0 && vs.x0 <= hx1 + T && vy0 - T <= hs.y0 && hs.y0 <= vy1 + T;
}
}  // namespace

bool is_frame(const Segment& s, double w, double h) { return frame_with(s, w, h, settings()); }

namespace detail {

FrameLines frame_of(const PageData& page) {
    const double w = page.width, h = page.height;
    const Settings& cfg = settings();
    const double T = cfg.touch_tol;
    // Pieces on one line (within half a point across it) that meet or overlap along it (gaps up
    // to touch_tol_pt) form a chain; chains that pass is_frame as a whole are the candidates.
    struct Chain {
        Segment line;
        std::vector<std::size_t> pieces;
    };
    std::vector<Chain> chains[2];  // horizontal, vertical
    for (const bool horizontal : {true, false}) {
        auto across = [horizontal](const Segment& s) { return horizontal ? s.y0 : s.x0; };
        auto lo = [horizontal](const Segment& s) { return horizontal ? std::min(s.x0, s.x1) : std::min(s.y0, s.y1); };
        auto hi = [horizontal](const Segment& s) { return horizontal ? std::max(s.x0, s.x1) : std::max(s.y0, s.y1); };
        std::vector<std::size_t> idx;
        for (std::size_t i = 0; i < page.segments.size(); ++i) {
            const Segment& s = page.segments[i];
            if (horizontal ? s.is_horizontal() : s.is_vertical()) idx.push_back(i);
        }
        std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
            return across(page.segments[a]) < across(page.segments[b]);
        });
        for (std::size_t start = 0; start < idx.size();) {
            const double at = across(page.segments[idx[start]]);
            std::size_t end = start;
            while (end < idx.size() && across(page.segments[idx[end]]) - at < 0.5) ++end;
            std::vector<std::size_t> line(idx.begin() + static_cast<std::ptrdiff_t>(start),
                                          idx.begin() + static_cast<std::ptrdiff_t>(end));
            std::stable_sort(line.begin(), line.end(),
                             [&](std::size_t a, std::size_t b) { return lo(page.segments[a]) < lo(page.segments[b]); });
            for (std::size_t k = 0; k < line.size();) {
                double a = lo(page.segments[line[k]]), b = hi(page.segments[line[k]]);
                std::size_t m = k + 1;
                while (m < line.size() && lo(page.segments[line[m]]) <= b + T)
                    b = std::max(b, hi(page.segments[line[m++]]));
                const Segment chain = horizontal ? Segment{a, at, b, at} : Segment{at, a, at, b};
                if (frame_with(chain, w, h, cfg))
                    chains[horizontal ? 0 : 1].push_back(
                        {chain, std::vector<std::size_t>(line.begin() + static_cast<std::ptrdiff_t>(k),
                                                         line.begin() + static_cast<std::ptrdiff_t>(m))});
                k = m;
            }
            start = end;
        }
    }

    // A chain holding a frame line drawn in one piece counts as it is. A chain of shorter pieces
    // counts when it closes the frame: each of its ends is the end of a frame line across it (a
    // corner), as the sides of a frame broken at its zone marks are. A ruled line of the title
    // block that spans the sheet in pieces meets the frame's sides halfway along them, and is no
    // frame line.
    auto corner_at = [&](double x, double y, const std::vector<Chain>& across_lines) {
        for (const Chain& c : across_lines) {
            const Segment& s = c.line;
            const bool ends = (std::abs(s.x0 - x) <= T && std::abs(s.y0 - y) <= T) ||
                              (std::abs(s.x1 - x) <= T && std::abs(s.y1 - y) <= T);
            if (ends) return true;
        }
        return false;
    };
    FrameLines out;
    out.member.assign(page.segments.size(), false);
    for (int d = 0; d < 2; ++d) {
        for (const Chain& c : chains[d]) {
            const Segment& s = c.line;
            const bool whole = std::any_of(c.pieces.begin(), c.pieces.end(),
                                           [&](std::size_t i) { return frame_with(page.segments[i], w, h, cfg); });
            if (!whole && !(corner_at(s.x0, s.y0, chains[1 - d]) && corner_at(s.x1, s.y1, chains[1 - d]))) continue;
            out.lines.push_back(s);
            for (std::size_t i : c.pieces) out.member[i] = true;
        }
    }
    return out;
}

}  // namespace detail

std::vector<Segment> frame_lines(const PageData& page) { return detail::frame_of(page).lines; }

std::vector<bool> frame_members(const PageData& page) { return detail::frame_of(page).member; }

Rect drawing_area(const PageData& page) {
    const double w = page.width, h = page.height;
    double left = 10, top = 10, right = w - 10, bottom = h - 10;
    for (const Segment& s : frame_lines(page)) {
        if (s.is_vertical()) {
            if (s.x0 < w / 2) left = std::max(left, s.x0);
            else right = std::min(right, s.x0);
        } else {
            if (s.y0 < h / 2) top = std::max(top, s.y0);
            else bottom = std::min(bottom, s.y0);
        }
    }
    return {left, top, right, bottom};
}

// ---- Drawing tables ---------------------------------------------------------------------

namespace detail {

bool touch(const Segment& hs, const Segment& vs) { return touch_within(hs, vs, settings().touch_tol); }

std::vector<Component> components(const PageData& page) {
    const double h = page.height;
    const Settings& cfg = settings();
    const std::vector<bool> frame = frame_members(page);
    std::vector<const Segment*> hs, vs;
    for (std::size_t i = 0; i < page.segments.size(); ++i)
        if (page.segments[i].is_horizontal() && !frame[i]) hs.push_back(&page.segments[i]);
    for (std::size_t i = 0; i < page.segments.size(); ++i) {
        const Segment& s = page.segments[i];
        if (s.is_vertical() && !frame[i] && std::abs(s.y1 - s.y0) < cfg.long_vertical * h) vs.push_back(&s);
    }

    std::vector<const Segment*> members = hs;
    members.insert(members.end(), vs.begin(), vs.end());
    std::vector<std::size_t> parent(members.size());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    auto find = [&parent](std::size_t i) {
        while (parent[i] != i) {
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    };
    for (std::size_t i = 0; i < hs.size(); ++i) {
        for (std::size_t j = 0; j < vs.size(); ++j) {
            if (!touch_within(*hs[i], *vs[j], cfg.touch_tol)) continue;
            const std::size_t a = find(i), b = find(hs.size() + j);
            if (a != b) parent[a] = b;
        }
    }

    std::vector<Component> out;
    std::unordered_map<std::size_t, std::size_t> slot;  // root -> index into out
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Segment& s = *members[i];
        const Rect b{std::min(s.x0, s.x1), std::min(s.y0, s.y1), std::max(s.x0, s.x1), std::max(s.y0, s.y1)};
        const std::size_t root = find(i);
        auto it = slot.find(root);
        if (it == slot.end()) {
            it = slot.emplace(root, out.size()).first;
            out.push_back(Component{b, 0, 0});
        } else {
            Rect& r = out[it->second].box;
            r = union_of({r, b});
        }
        ++(i < hs.size() ? out[it->second].horizontals : out[it->second].verticals);
    }
    return out;
}

std::vector<Rect> line_components(const PageData& page) {
    std::vector<Rect> boxes;
    for (const Component& c : components(page)) boxes.push_back(c.box);
    return boxes;
}

std::optional<Point> frame_corner(const PageData& page) {
    const double w = page.width, h = page.height;
    std::optional<double> right, bottom;
    for (const Segment& s : frame_lines(page)) {
        if (s.is_vertical() && s.x0 >= w / 2) right = right ? std::min(*right, s.x0) : s.x0;
        if (s.is_horizontal() && s.y0 >= h / 2) bottom = bottom ? std::min(*bottom, s.y0) : s.y0;
    }
    if (!right || !bottom) return std::nullopt;
    return Point{*right, *bottom};
}

bool at_frame_corner(const Component& c, const Point& corner) {
    const double T = settings().touch_tol;
    const Rect& b = c.box;
    return c.horizontals >= 2 && c.verticals >= 2 && b[2] >= corner.first - T && b[3] >= corner.second - T &&
           b[0] < corner.first && b[1] < corner.second;
}

}  // namespace detail

namespace detail {

namespace {

bool has_digit(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::size_t ideographs(const std::string& s) {
    std::size_t n = 0;
    for (char32_t c : kv::text::to_u32(s)) n += kv::text::is_cjk(c) ? 1 : 0;
    return n;
}

}  // namespace

std::string header_word(const std::string& text) {
    std::string out;
    for (char32_t c : kv::text::to_u32(text)) {
        if (kv::text::py_isspace(c) || c == U'.' || c == U'．' || c == U'\'' || c == U'’' || c == U'`' || c == U'´')
            continue;
        if (c >= U'a' && c <= U'z') c -= U'a' - U'A';
        out += kv::text::from_u32(std::u32string(1, c));
    }
    return out;
}

bool parts_list(const Component& c, const std::vector<const Run*>& runs) {
    if (c.horizontals < 2 || c.verticals < 2 || runs.empty()) return false;
    const auto& words = settings().parts_headers;
    const auto row_words = [&](bool top) {
        const Run* edge = runs.front();
        for (const Run* r : runs)
            if (top ? r->center().second < edge->center().second : r->center().second > edge->center().second) edge = r;
        const double y = edge->center().second;
        std::vector<std::string> found;
        for (const Run* r : runs) {
            if (std::abs(r->center().second - y) >= 0.5 * std::max(r->em, edge->em)) continue;
            const std::string w = header_word(r->text);
            if (std::find(words.begin(), words.end(), w) != words.end() &&
                std::find(found.begin(), found.end(), w) == found.end())
                found.push_back(w);
        }
        return found.size();
    };
    return row_words(true) >= 2 || row_words(false) >= 2;
}

bool design_caption(const std::string& plain) {
    const auto& words = settings().design_captions;
    return std::any_of(words.begin(), words.end(),
                       [&plain](const std::string& w) { return plain.find(w) != std::string::npos; });
}

bool design_table(const Component& c, const std::vector<const Run*>& runs) {
    if (c.horizontals < 2 || c.verticals < 2) return false;
    // Captions: the listed ones, and Chinese words without digits; values: the other runs with
    // digits.
    std::vector<std::pair<const Run*, bool>> captions;  // run, listed
    std::vector<const Run*> values;
    for (const Run* r : runs) {
        const std::string p = r->plain();
        const bool listed = design_caption(p);
        if (listed || (!has_digit(p) && ideographs(p) >= 2)) captions.push_back({r, listed});
        else if (has_digit(p)) values.push_back(r);
    }
    // Rows that pair a caption with a value: the value stands to the caption's right on its line.
    std::vector<double> rows;
    bool listed = false;
    for (const auto& [cap, known] : captions) {
        const Rect cb = cap->bbox();
        const double cy = cap->center().second;
        const bool paired = std::any_of(values.begin(), values.end(), [&](const Run* v) {
            return v->bbox()[0] >= cb[2] && std::abs(v->center().second - cy) < 0.5 * std::max(cap->em, v->em);
        });
        if (!paired) continue;
        listed = listed || known;
        if (std::none_of(rows.begin(), rows.end(), [&](double y) { return std::abs(y - cy) < 0.5 * cap->em; }))
            rows.push_back(cy);
        if (rows.size() >= 2 || listed) return true;
    }
    return false;
}

}  // namespace detail

std::vector<Rect> find_tables(const PageData& page, const std::vector<Run>& runs, std::vector<Rect>* design) {
    if (design) design->clear();
    std::vector<Point> centres;
    std::vector<const Run*> centred, captions;
    for (const Run& r : runs) {
        if (r.chars.empty()) continue;  // a run without characters has no centre
        centred.push_back(&r);
        centres.push_back(r.center());
        const std::string p = r.plain();
        const bool hit = std::any_of(TABLE_KEYWORDS.begin(), TABLE_KEYWORDS.end(),
                                     [&p](std::string_view k) { return p.find(k) != std::string::npos; });
        if (hit) captions.push_back(&r);
    }
    // A caption stands in a cell of its table: a line of text holding a caption's word (公共 holds
    // 共) whose centre falls on a few strokes a scan gives as lines, the run reaching well beyond
    // them, is no caption of theirs.
    const auto captioned = [&captions](const Rect& b) {
        return std::any_of(captions.begin(), captions.end(), [&b](const Run* r) {
            const Rect rb = r->bbox();
            const double pad = std::max(r->em, 1.0);
            return inside(r->center(), b) && inside({rb[0], rb[1]}, b, pad) && inside({rb[2], rb[3]}, b, pad);
        });
    };
    std::vector<Rect> tables;
    const double limit = 0.4 * page.width * page.height;
    const std::optional<Point> corner = detail::frame_corner(page);
    std::optional<kv::util::BoxIndex> index;  // the run centres, made for the first grid
    for (const detail::Component& c : detail::components(page)) {
        const Rect& b = c.box;
        const double area = (b[2] - b[0]) * (b[3] - b[1]);
        if (area > limit) continue;
        // A title block printed without Chinese captions is known by its place: the ruled grid
        // in the lower right corner of the frame.
        if (captioned(b) || (corner && detail::at_frame_corner(c, *corner))) {
            tables.push_back(b);
            continue;
        }
        // A grid of design data (gear, worm, spline or spring parameters, material and heat
        // treatment) is a table wherever it stands.
        if (c.horizontals < 2 || c.verticals < 2) continue;
        if (!index) {
            index.emplace(centred.size());
            for (std::size_t i = 0; i < centred.size(); ++i)
                index->add(i, centres[i].first, centres[i].second, centres[i].first, centres[i].second);
        }
        std::vector<const Run*> in;
        for (std::size_t i : index->query(b[0], b[1], b[2], b[3]))
            if (inside(centres[i], b)) in.push_back(centred[i]);
        if (detail::parts_list(c, in)) {
            tables.push_back(b);
            continue;
        }
        if (!in.empty() && detail::design_table(c, in)) {
            tables.push_back(b);
            if (design) design->push_back(b);
        }
    }
    return tables;
}

// ---- Technical-requirements block -------------------------------------------------------

namespace detail {

const kv::Regex& TECH_HEADER() {
    static const kv::Regex re("^(技术要求|成品要求|技术条件|附注|说明)[:：]?$");
    return re;
}

const kv::Regex& ITEM_NO() {
    // "1." "1、" "1．", "(1)" "（1）" and "1)" "1）"; the number is the group `no` of whichever form.
    static const kv::Regex re(
        R"(^\s*(?:(?P<no>\d{1,2})\s*[.、．](?!\d)|[(（]\s*(?P<bno>\d{1,2})\s*[)）]|(?P<pno>\d{1,2})\s*[)）])\s*)");
    return re;
}

std::optional<std::string> item_number(const kv::Match& m) {
    for (const char* g : {"no", "bno", "pno"})
        if (m.matched(g)) return m.group(g);
    return std::nullopt;
}

bool numbered_before_digit(const std::string& text, int next) {
    static const kv::Regex re(R"(^\s*(\d{1,2})\s*[.、．](?=\d))");
    const auto m = re.match(text);
    if (!m) return false;
    int no = 0;
    for (char32_t c : kv::text::to_u32(m->group(1))) no = no * 10 + kv::text::decimal_value(c);
    if (no != next) return false;
    const auto rest = kv::text::to_u32(text.substr(static_cast<std::size_t>(m->end(0))));
    return std::any_of(rest.begin(), rest.end(), [](char32_t c) { return kv::text::is_cjk(c); });
}

bool off_line(const Run& line, const Run& r) {
    const double big = std::max(line.em, r.em), small = std::min(line.em, r.em);
    if (!(small > 0)) return false;
    if (big / small > kv::runs::settings().size_ratio) return true;
    return std::abs(r.bbox()[3] - line.bbox()[3]) > 0.3 * big;
}

std::vector<std::vector<Run>> rows(const std::vector<Run>& runs) {
    std::vector<const Run*> order;
    order.reserve(runs.size());
    for (const Run& r : runs)
        if (!r.chars.empty()) order.push_back(&r);
    std::stable_sort(order.begin(), order.end(),
                     [](const Run* a, const Run* b) { return a->center().second < b->center().second; });
    std::vector<std::vector<const Run*>> groups;
    for (const Run* r : order) {
        const double y = r->center().second;
        if (!groups.empty() && std::abs(groups.back().front()->center().second - y) < 0.5 * r->em)
            groups.back().push_back(r);
        else
            groups.push_back({r});
    }
    std::vector<std::vector<Run>> out;
    out.reserve(groups.size());
    for (auto& g : groups) {
        std::stable_sort(g.begin(), g.end(), [](const Run* a, const Run* b) { return a->bbox()[0] < b->bbox()[0]; });
        std::vector<Run> row;
        row.reserve(g.size());
        for (const Run* r : g) row.push_back(*r);
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace detail

namespace {

// The value of one or two decimal digits of any script.
int digits_value(const std::string& s) {
    int v = 0;
    for (char32_t c : kv::text::to_u32(s)) {
        const int d = kv::text::decimal_value(c);
        if (d < 0) break;
        v = v * 10 + d;
    }
    return v;
}

// How many digits (of any script) the text holds when it holds two or more and nothing else
// but the marks written after clause numbers and blanks; else 0.
std::size_t clause_numbers(const std::string& s) {
    std::size_t digits = 0;
    for (char32_t c : kv::text::to_u32(s)) {
        if (kv::text::decimal_value(c) >= 0) ++digits;
        else if (c != U'.' && c != U'、' && c != U'．' && c != U' ' && c != U'(' && c != U')' && c != U'（' &&
                 c != U'）')
            return 0;
    }
    return digits >= 2 ? digits : 0;
}

}  // namespace

std::optional<TechBlock> find_tech_block(const std::vector<Run>& runs, const std::vector<Rect>& tables) {
    const Run* header = nullptr;
    for (const Run& r : runs) {
        if (r.chars.empty()) continue;
        if (kv::runs::angle_diff(r.angle, 0) < 4 && detail::TECH_HEADER().search(r.plain())) {
            header = &r;
            break;
        }
    }
    if (!header) return std::nullopt;
    const Rect hb = header->bbox();
    const double em = header->em;

    std::vector<Run> cands;
    for (const Run& r : runs) {
        if (&r == header || r.chars.empty()) continue;
        if (!(kv::runs::angle_diff(r.angle, 0) < 4)) continue;
        const Rect b = r.bbox();
        if (!(b[1] >= hb[3] - 0.3 * em)) continue;
        const Point c = r.center();
        if (std::any_of(tables.begin(), tables.end(), [&c](const Rect& t) { return inside(c, t); })) continue;
        cands.push_back(r);
    }

    // The block holds the heading, its clauses and what wraps from them, nothing to the side: a
    // row that starts more than 4 em right of where the block's lines start (a size level with
    // the heading, right of it), and the runs of a row from a gap of more than 4 em on (a size
    // or the 其余 roughness level with a clause, far to its right), are no part of it; nor are
    // the runs from the first one on that stands off the line the row's first run writes (a
    // roughness value standing on its symbol close after a clause, lettered smaller or larger).
    //
    // The block's lines start no more than 4 em left of the heading, or, where the heading stands
    // centred over longer clauses, where a numbered clause starts whose line reaches under the
    // heading; what stands further left (a view's sizes level with the clauses) is no part of it.
    std::vector<std::vector<Run>> rows = detail::rows(cands);
    double reach = hb[0];  // where the lines of the block may start, less 4 em
    {
        // down the rows the block's loop below takes, as far as its lines reach
        double last_y = header->center().second, left = hb[0];
        for (const auto& row : rows) {
            for (std::size_t k = 0; k < row.size();) {
                // the stretch of the row from run k up to a gap of more than 4 em
                std::size_t end = k + 1;
                while (end < row.size() && row[end].bbox()[0] - row[end - 1].bbox()[2] <= 4 * em) ++end;
                const double x0 = row[k].bbox()[0];
                if (x0 < reach - 4 * em && row[end - 1].bbox()[2] >= hb[0]) {
                    std::vector<std::string> parts;
                    for (std::size_t i = k; i < end; ++i) parts.push_back(row[i].text);
                    if (detail::ITEM_NO().match(kv::text::strip(kv::text::join(parts, " ")))) reach = x0;
                }
                k = end;
            }
            const auto in =
                std::find_if(row.begin(), row.end(), [&](const Run& r) { return r.bbox()[0] >= reach - 4 * em; });
            if (in == row.end()) continue;
            if (in->center().second - last_y > 2.5 * em) break;
            if (in->bbox()[0] - left > 4 * em) continue;
            last_y = in->center().second;
            left = std::min(left, in->bbox()[0]);
        }
    }
    std::vector<std::vector<Run>> block;
    double last_y = header->center().second;
    double left = hb[0];
    for (auto& row : rows) {
        std::erase_if(row, [&](const Run& r) { return r.bbox()[0] < reach - 4 * em; });
        if (row.empty()) continue;
        const double y = row.front().center().second;
        if (y - last_y > 2.5 * em) break;
        const double x0 = row.front().bbox()[0];
        if (x0 - left > 4 * em) continue;
        last_y = y;
        left = std::min(left, x0);
        for (std::size_t k = 1; k < row.size(); ++k)
            if (row[k].bbox()[0] - row[k - 1].bbox()[2] > 4 * em || detail::off_line(row.front(), row[k])) {
                row.erase(row.begin() + static_cast<std::ptrdiff_t>(k), row.end());
                break;
            }
        block.push_back(std::move(row));
    }
    if (block.empty()) return std::nullopt;

    TechBlock tb{*header, hb, {}};
    std::vector<Rect> boxes{hb};
    for (auto& row : block) {
        std::vector<std::string> parts;
        for (const Run& r : row) {
            parts.push_back(r.text);
            boxes.push_back(r.bbox());
        }
        const std::string text = kv::text::strip(kv::text::join(parts, " "));
        const auto m = detail::ITEM_NO().match(text);
        const std::optional<int> next = tb.items.empty() || !tb.items.back().seq
                                            ? std::nullopt
                                            : std::optional<int>(*tb.items.back().seq + 1);
        if (!m && next && detail::numbered_before_digit(text, *next)) {
            // "4.040h6外圆…": the next clause whose first sign a scan read as a digit
            const auto n = kv::text::to_u32(text);
            std::size_t at = 0;
            while (at < n.size() && n[at] != U'.' && n[at] != U'、' && n[at] != U'．') ++at;
            tb.items.push_back(TechItem{*next, kv::text::from_u32(n.substr(at + 1)), std::move(row)});
        } else if (m) {
            const auto end = static_cast<std::size_t>(m->end(0));
            tb.items.push_back(TechItem{digits_value(*detail::item_number(*m)), text.substr(end), std::move(row)});
        } else if (tb.items.empty()) {
            tb.items.push_back(TechItem{std::nullopt, text, std::move(row)});
        } else {
            TechItem& last = tb.items.back();
            last.raw += text;
            last.runs.insert(last.runs.end(), std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
        }
    }
    // The clauses' numbers read down their column as one run: not level, within the block's
    // height, standing at the left edge of its clauses, and spread one to a row, an em of its
    // lettering or more to each digit (the digits of a vertical size stand closer).
    double x0 = std::numeric_limits<double>::infinity(), bottom = hb[3];
    for (std::size_t k = 1; k < boxes.size(); ++k)
        x0 = std::min(x0, boxes[k][0]), bottom = std::max(bottom, boxes[k][3]);
    for (const Run& r : runs) {
        if (r.chars.empty() || kv::runs::angle_diff(r.angle, 0) < 4) continue;
        const std::size_t digits = clause_numbers(r.plain());
        const Rect b = r.bbox();
        if (digits == 0 || std::max(b[2] - b[0], b[3] - b[1]) < static_cast<double>(digits) * r.em) continue;
        const double cx = 0.5 * (b[0] + b[2]);
        if (b[1] < hb[1] || b[3] > bottom + em || cx < x0 - 3 * em || cx > x0 + 2 * em) continue;
        const Point c = r.center();
        if (std::any_of(tables.begin(), tables.end(), [&c](const Rect& t) { return inside(c, t); })) continue;
        tb.numbers.push_back(r);
        boxes.push_back(b);
    }
    tb.bbox = union_of(boxes);
    return tb;
}

}  // namespace kv::regions
