// Page fitting and PDF writing: the drawing's extent onto one page (far outliers left out),
// strokes then texts.
#include <algorithm>
#include <array>
#include <cmath>

#include "cadio/cadio_internal.hpp"
#include "core/safewrite.hpp"
#include "pdfio/page_model.hpp"
#include "platform/pdf/canvas.hpp"
#include "platform/pdf/qpdf_util.hpp"
#include "util/errors.hpp"
#include "util/numfmt.hpp"
#include "util/text.hpp"

namespace kv::cadio::detail {

// The box around everything collected, with no outlier left out, unlike the bounds that fit
// computes.
Bounds bounds(const Collector& d) {
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    auto take = [&](double x, double y) {
        if (!any) {
            x0 = x1 = x;
            y0 = y1 = y;
            any = true;
            return;
        }
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    };
    // Control points are used instead of points on the curve. A Bézier curve lies within the hull
    // of its control points, so the box surely holds it, though it may be somewhat larger.
    for (const Stroke& s : d.strokes)
        for (const auto& v : s.path.control_vertices()) take(v.x, v.y);
    for (const Text& t : d.texts)
        for (const auto& [x, y] : t.corners()) take(x, y);
    if (!any) throw kv::ValueError("图上没有任何点");
    return {x0, y0, x1, y1};
}

namespace {

// A source's extent and how many strokes and texts it made.
struct Extent {
    // The edges mean nothing while weight is 0; the first point overwrites them.
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Counts points while an extent is being gathered. fit later replaces it with the number of
    // strokes and texts, which is what the tests below compare.
    long long weight = 0;
    void take(double x, double y) {
        if (weight++ == 0) {
            x0 = x1 = x;
            y0 = y1 = y;
            return;
        }
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    // Merges another extent. The two corner calls would raise the weight by 2, so the true sum is
    // worked out first and put back: 3 merged with 5 gives 8.
    void take(const Extent& o) {
        // An empty extent still holds zeros, which would pull the box to the origin.
        if (o.weight == 0) return;
        const long long w = weight + o.weight;
        take(o.x0, o.y0);
        take(o.x1, o.y1);
        weight = w;
    }
    double lo(int axis) const { return axis == 0 ? x0 : y0; }
    double hi(int axis) const { return axis == 0 ? x1 : y1; }
    // The edge on side 0 to 3 (left, bottom, right, top), growing outwards: x0 and y0 turned
    // round, x1 and y1 as they are.
    double edge(int side) const { return side == 0 ? -x0 : side == 1 ? -y0 : side == 2 ? x1 : y1; }
    // The longer side, whichever axis is being examined; 0 for a single point.
    double size() const { return std::max(x1 - x0, y1 - y0); }
};

// One pass along an axis over the sources still kept: they fall into groups of overlapping
// extents; the heaviest group is the main body, which takes in every group within FAR_GAP
// times its size; a group beyond that holding less than FAR_SHARE of the body's weight is
// left out. True when a source was left out.
bool leave_out_far(const std::vector<Extent>& ext, std::vector<bool>& out, int axis) {
    std::vector<int> order;
    // Sources that are already out, or that drew nothing, take no part.
    for (int i = 0; i < static_cast<int>(ext.size()); ++i)
        if (!out[i] && ext[i].weight > 0) order.push_back(i);
    if (order.size() < 2) return false;
    // Sorting by the low edge lets one sweep form the groups: each source either starts within the
    // current group or opens the next.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return ext[a].lo(axis) < ext[b].lo(axis); });
    struct Group {
        std::vector<int> members;
        Extent e;
    };
    std::vector<Group> groups;
    for (int i : order) {
        // Touching extents stay together, since only a true gap opens a group. Spans 0 to 10, 5 to
        // 20 and 30 to 40 give two groups, because 30 lies past 20.
        if (groups.empty() || ext[i].lo(axis) > groups.back().e.hi(axis)) groups.emplace_back();
        groups.back().members.push_back(i);
        groups.back().e.take(ext[i]);
    }
    if (groups.size() < 2) return false;
    std::size_t main = 0;
    // On equal weight the group with the lower coordinates stays the main one.
    for (std::size_t g = 1; g < groups.size(); ++g)
        if (groups[g].e.weight > groups[main].e.weight) main = g;
    Extent body = groups[main].e;
    std::size_t first = main, last = main;  // the groups taken in, a run around the main one
    // Each group taken in makes the body larger and with it the allowed gap, so a group that was
    // too far before may now be near enough. The loop ends when neither neighbour can be added.
    for (bool grew = true; grew;) {
        grew = false;
        if (first > 0 && body.lo(axis) - groups[first - 1].e.hi(axis) <= FAR_GAP * body.size()) {
            body.take(groups[--first].e);
            grew = true;
        }
        if (last + 1 < groups.size() && groups[last + 1].e.lo(axis) - body.hi(axis) <= FAR_GAP * body.size()) {
            body.take(groups[++last].e);
            grew = true;
        }
    }
    bool changed = false;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (g >= first && g <= last) continue;
        // A heavy group stays on the page however far away it is; only light ones are dropped. The
        // body's weight includes the groups it has taken in.
        if (static_cast<double>(groups[g].e.weight) >= FAR_SHARE * static_cast<double>(body.weight)) continue;
        for (int i : groups[g].members) out[static_cast<std::size_t>(i)] = true;
        changed = true;
    }
    return changed;
}

// The kept sources that reach far out of the rest of the drawing: a line from the drawing to a
// point typed a million units off overlaps the drawing, so no gap sets it apart. The outermost
// sources of each side, a few and light, are held apart from the rest; those among them whose
// edge lies farther beyond the rest than REACH_GAP times the rest's size are left out when
// together they weigh less than FAR_SHARE of what stays. True when a source was left out.
bool leave_out_reaching(const std::vector<Extent>& ext, std::vector<bool>& out) {
    constexpr std::size_t MOST = 16;  // sources held apart on one side
    std::vector<int> kept;
    long long total = 0;
    for (int i = 0; i < static_cast<int>(ext.size()); ++i)
        if (!out[static_cast<std::size_t>(i)] && ext[static_cast<std::size_t>(i)].weight > 0) {
            kept.push_back(i);
            total += ext[static_cast<std::size_t>(i)].weight;
        }
    // With fewer than three kept sources nothing is left out here.
    if (kept.size() < 3) return false;
    auto edge = [&](int side, int i) { return ext[static_cast<std::size_t>(i)].edge(side); };
    std::vector<char> apart(ext.size(), 0);
    std::vector<int> candidates;
    for (int side = 0; side < 4; ++side) {
        std::vector<int> order = kept;
        const std::size_t k = std::min(MOST, order.size());
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(),
                          [&](int a, int b) { return edge(side, a) > edge(side, b); });
        // The weight starts again on each side, and the source that would bring it to the limit is
        // not taken. One heavy source on the outside therefore ends the search on that side.
        long long w = 0;
        for (std::size_t j = 0; j < k; ++j) {
            const int c = order[j];
            w += ext[static_cast<std::size_t>(c)].weight;
            if (static_cast<double>(w) >= FAR_SHARE * static_cast<double>(total)) break;
            // A source can be outermost on several sides, as a long diagonal is. The mark keeps it
            // from entering the candidates twice, which would count its weight twice below.
            if (!apart[static_cast<std::size_t>(c)]) candidates.push_back(c);
            apart[static_cast<std::size_t>(c)] = 1;
        }
    }
    if (candidates.empty()) return false;
    Extent rest;
    for (int i : kept)
        if (!apart[static_cast<std::size_t>(i)]) rest.take(ext[static_cast<std::size_t>(i)]);
    const double size = rest.size();
    // Without a rest of real size there is nothing to measure distance against. The negated
    // comparison also catches NaN.
    if (rest.weight == 0 || !(size > 0)) return false;
    std::vector<int> far;
    long long w = 0;
    for (int c : candidates) {
        double beyond = 0;
        // Since edges grow outwards, one subtraction serves all four sides. With the rest starting
        // at x = 0 and a source at x = -500, the left edges are 0 and 500, so it reaches 500
        // beyond.
        for (int side = 0; side < 4; ++side) beyond = std::max(beyond, edge(side, c) - rest.edge(side));
        if (!(beyond > REACH_GAP * size)) continue;
        far.push_back(c);
        w += ext[static_cast<std::size_t>(c)].weight;
    }
    // Weighed against what would stay, total - w. The far sources go all together or not at all.
    if (far.empty() || static_cast<double>(w) >= FAR_SHARE * static_cast<double>(total - w)) return false;
    for (int c : far) out[static_cast<std::size_t>(c)] = true;
    return true;
}

// "LINE（图层「0」，在 (1e+06, 0) 附近）", a text with its first characters.
std::string describe(const Collector& d, int source, const Extent& e) {
    // The source must be a valid index into d.sources.
    const kv::dxf::Entity& ent = *d.sources[static_cast<std::size_t>(source)];
    std::string what = ent.type;
    if (ent.type == "INSERT") what += "「" + ent.str(2, "") + "」";
    // Only the first text made by the source is quoted, cut to 12 characters, to help find the
    // entity in the CAD program.
    for (const Text& t : d.texts)
        if (t.source == source) {
            what += "「" + kv::text::substr(t.text, 0, 12) + "」";
            break;
        }
    return what + "（图层「" + ent.str(8, "0") + "」，在 (" + kv::num::fmt_g((e.x0 + e.x1) / 2) + ", " +
           kv::num::fmt_g((e.y0 + e.y1) / 2) + ") 附近）";
}

// The bulk of what is drawn: on each side the outermost sources, up to BULK_SHARE of the weight,
// are set aside. When the page is more than REACH_GAP times the bulk's size, the note names the
// sources that reach farthest beyond it.
std::string shrunk_note(const Collector& d, const std::vector<Extent>& ext, const Fitting& f) {
    std::vector<int> kept;
    long long total = 0;
    for (int i = 0; i < static_cast<int>(ext.size()); ++i)
        if (f.drawn(i) && ext[static_cast<std::size_t>(i)].weight > 0) {
            kept.push_back(i);
            total += ext[static_cast<std::size_t>(i)].weight;
        }
    if (kept.empty()) return "";
    auto edge = [&](int side, int i) { return ext[static_cast<std::size_t>(i)].edge(side); };
    double bulk[4];
    // Each side is treated by itself: the outermost sources are passed over while their summed
    // weight stays below the limit, and the next one gives the edge. With a limit of 2.5 and
    // sources of weight 1, two are passed over and the third counts. At least one source always
    // remains.
    for (int side = 0; side < 4; ++side) {
        std::vector<int> order = kept;
        std::sort(order.begin(), order.end(), [&](int a, int b) { return edge(side, a) > edge(side, b); });
        const double most = BULK_SHARE * static_cast<double>(total);
        long long aside = 0;
        std::size_t k = 0;
        while (k + 1 < order.size() &&
               static_cast<double>(aside + ext[static_cast<std::size_t>(order[k])].weight) < most)
            aside += ext[static_cast<std::size_t>(order[k++])].weight;
        bulk[side] = edge(side, order[k]);
    }
    // bulk[0] and bulk[1] hold negated low edges, so adding gives the width and height: a left
    // edge of 10 is stored as -10, and with a right edge of 110 the width is 100.
    const double bulk_size = std::max(bulk[2] + bulk[0], bulk[3] + bulk[1]);
    const double page_size = std::max(f.bounds[2] - f.bounds[0], f.bounds[3] - f.bounds[1]);
    // The sides are trimmed separately, so the bulk can shrink to nothing or even turn negative.
    // No ratio can be formed then and no note is given.
    if (!(bulk_size > 0) || !(page_size > REACH_GAP * bulk_size)) return "";
    std::vector<std::pair<double, int>> reach;  // how far beyond the bulk, source
    for (int i : kept) {
        double beyond = 0;
        for (int side = 0; side < 4; ++side) beyond = std::max(beyond, edge(side, i) - bulk[side]);
        if (beyond > 0) reach.emplace_back(beyond, i);
    }
    // Only the three farthest need ordering; the rest are covered by the closing word of the list.
    const std::size_t shown = std::min<std::size_t>(3, reach.size());
    std::partial_sort(reach.begin(), reach.begin() + static_cast<std::ptrdiff_t>(shown), reach.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string names;
    for (std::size_t k = 0; k < shown; ++k)
        names += (k ? "、" : "") + describe(d, reach[k].second, ext[static_cast<std::size_t>(reach[k].second)]);
    if (reach.size() > shown) names += " 等";
    return "图纸的大部分图形只占页面的一小块（不到页面大小的 1/" + kv::num::fmt_g(REACH_GAP) +
           "），页面被伸得很远的图元撑大了：" + names +
           "。图形会缩得看不清，尺寸可能读不全，请在 CAD 里确认是不是误画的";
}

}  // namespace

// Gathers each source's extent, leaves out far sources in rounds, and takes the page bounds from
// what remains. The collector itself is not changed: left_out only marks sources, and pdf_bytes
// skips them when drawing.
Fitting fit(const Collector& d) {
    const std::size_t n = d.sources.size();
    std::vector<Extent> ext(n);
    // Holds the points of strokes and texts whose source index is not valid.
    Extent unsourced;
    auto at = [&](int source) -> Extent& {
        return source >= 0 && static_cast<std::size_t>(source) < n ? ext[static_cast<std::size_t>(source)] : unsourced;
    };
    for (const Stroke& s : d.strokes)
        for (const auto& v : s.path.control_vertices()) at(s.source).take(v.x, v.y);
    for (const Text& t : d.texts)
        for (const auto& [x, y] : t.corners()) at(t.source).take(x, y);
    // the points count once for the fit; a source's weight is what it made
    for (std::size_t i = 0; i < n; ++i) ext[i].weight = 0;
    for (const Stroke& s : d.strokes)
        if (s.source >= 0 && static_cast<std::size_t>(s.source) < n) ++ext[static_cast<std::size_t>(s.source)].weight;
    for (const Text& t : d.texts)
        if (t.source >= 0 && static_cast<std::size_t>(t.source) < n) ++ext[static_cast<std::size_t>(t.source)].weight;

    Fitting f;
    f.left_out.assign(n, false);
    // Points without a source belong to no extent that the tests could judge, so their presence
    // switches leaving out off altogether.
    if (unsourced.weight == 0)
        for (int round = 0; round < 4; ++round) {
            const bool x = leave_out_far(ext, f.left_out, 0);
            const bool y = leave_out_far(ext, f.left_out, 1);
            const bool reach = leave_out_reaching(ext, f.left_out);
            if (!x && !y && !reach) break;
        }
    // Starts from the points without a source, which always stay on the page. If there are none,
    // the first kept extent sets the box.
    Extent kept = unsourced;
    std::vector<int> gone;
    for (std::size_t i = 0; i < n; ++i) {
        if (f.left_out[i]) gone.push_back(static_cast<int>(i));
        else kept.take(ext[i]);
    }
    if (kept.weight == 0) throw kv::ValueError("图上没有任何点");
    f.bounds = {kept.x0, kept.y0, kept.x1, kept.y1};
    if (!gone.empty()) {
        std::string names;
        for (std::size_t k = 0; k < gone.size() && k < 3; ++k)
            names += (k ? "、" : "") + describe(d, gone[k], ext[static_cast<std::size_t>(gone[k])]);
        if (gone.size() > 3) names += " 等";
        f.note = "有 " + std::to_string(gone.size()) + " 个图元离图纸主体太远（超过图纸本身大小的 " +
                 kv::num::fmt_g(FAR_GAP) + " 倍），没有画进页面，免得整张图缩得看不清：" + names +
                 "。请在 CAD 里确认是不是误画的";
    }
    // Comes last because it reads both the bounds and left_out of the finished fitting.
    f.shrunk_note = shrunk_note(d, ext, f);
    return f;
}

// Returns page width, page height, scale and the x and y offsets, used as x * s + sx. The longer
// side fills PAGE_LONG less two margins; the offsets put the lower left corner on the margin,
// since b[0] * s + MARGIN - b[0] * s = MARGIN.
std::array<double, 5> page_transform(const Bounds& b) {
    double w = b[2] - b[0], h = b[3] - b[1];
    double size = std::max(w, h);
    // A drawing that is a single point has no size and would divide by zero below.
    if (size == 0) size = 1.0;
    // A purely horizontal or vertical line gets a thickness of a thousandth of its length, so
    // neither side is zero.
    w = std::max(w, size * 0.001);
    h = std::max(h, size * 0.001);
    const double s = (PAGE_LONG - 2 * MARGIN) / std::max(w, h);
    return {w * s + 2 * MARGIN, h * s + 2 * MARGIN, s, MARGIN - b[0] * s, MARGIN - b[1] * s};
}

std::string pdf_bytes(const Collector& d, const std::string& title) { return pdf_bytes(d, fit(d), title); }

std::string pdf_bytes(const Collector& d, const Fitting& fitting, const std::string& title) {
    const auto [pw, ph, s, sx, sy] = page_transform(fitting.bounds);
    // The page sides are tested as well as the scale: an infinite width gives s = 0, which is
    // finite, but then pw is infinity times zero, a NaN.
    if (!std::isfinite(s) || !std::isfinite(pw) || !std::isfinite(ph)) throw kv::ValueError("图形范围无效");
    kv::pdfcanvas::Canvas cv(pw, ph);
    cv.set_title(title);
    cv.set_producer(std::string(kv::pdfio::CAD_PRODUCER));
    cv.line_cap(1);
    cv.line_join(1);
    cv.stroke_rgb(0, 0, 0);
    cv.fill_rgb(0, 0, 0);
    auto tf = [&](const kv::dxf::Vec3& v) { return std::pair<double, double>{v.x * s + sx, v.y * s + sy}; };
    // Width and dash are written only when they change from the stroke before. The empty optionals
    // make the first stroke write both.
    std::optional<double> cur_width;
    std::optional<std::vector<double>> cur_dash;
    for (const Stroke& st : d.strokes) {
        if (!fitting.drawn(st.source)) continue;
        if (!cur_width || *cur_width != st.width) {
            cv.line_width(st.width);
            cur_width = st.width;
        }
        std::vector<double> dash;
        if (!st.dash.empty()) {
            double sum = 0;
            for (double v : st.dash) sum += v * s;
            // Dash lengths are in drawing units, unlike the line width, which is used as it is. A
            // pattern shorter than 1.5 on the page is drawn solid: {2, 1} at s = 0.4 sums to 1.2
            // and is dropped, while at s = 0.6 it becomes {1.2, 0.6}.
            if (sum >= 1.5)
                for (double v : st.dash) dash.push_back(std::max(v * s, 0.3));
        }
        if (!cur_dash || *cur_dash != dash) {
            cv.dash(dash, 0);
            cur_dash = dash;
        }
        const auto& p = st.path;
        auto [mx, my] = tf(p.start);
        cv.move_to(mx, my);
        // Kept in drawing units after every command, because a quadratic curve needs the point it
        // starts from.
        kv::dxf::Vec3 last = p.start;
        for (const auto& c : p.commands) {
            using Op = kv::dxf::PathCmd::Op;
            switch (c.op) {
                case Op::Line: {
                    auto [x, y] = tf(c.end);
                    cv.line_to(x, y);
                    break;
                }
                case Op::Cubic: {
                    auto [ax, ay] = tf(c.c1);
                    auto [bx, by] = tf(c.c2);
                    auto [x, y] = tf(c.end);
                    cv.curve_to(ax, ay, bx, by, x, y);
                    break;
                }
                case Op::Quad: {
                    // The canvas is given cubics only. A quadratic becomes an identical cubic when
                    // both control points lie two thirds of the way from an end to its control
                    // point: (0,0), (3,3), (6,0) gives (2,2) and (4,2).
                    const double k = 0.6666666666666666;
                    kv::dxf::Vec3 q1{last.x + (c.c1.x - last.x) * k, last.y + (c.c1.y - last.y) * k, 0};
                    kv::dxf::Vec3 q2{c.end.x + (c.c1.x - c.end.x) * k, c.end.y + (c.c1.y - c.end.y) * k, 0};
                    auto [ax, ay] = tf(q1);
                    auto [bx, by] = tf(q2);
                    auto [x, y] = tf(c.end);
                    cv.curve_to(ax, ay, bx, by, x, y);
                    break;
                }
                case Op::Move: {
                    auto [x, y] = tf(c.end);
                    cv.move_to(x, y);
                    break;
                }
            }
            last = c.end;
        }
        // With the even-odd rule an inner loop of the same path stays open as a hole. The outline
        // is stroked too.
        if (st.fill) {
            cv.close_path();
            cv.fill_stroke_even_odd();
        } else {
            cv.stroke();
        }
    }
    for (const Text& t : d.texts) {
        if (!fitting.drawn(t.source)) continue;
        const double cap = face_ratios(t.font).first;
        // The stored height is that of the capitals, while a font size covers more. With a cap
        // ratio of 0.7, a height of 3.5 and s = 2, the size is 7 / 0.7 = 10.
        const double size = t.height * s / cap;
        cv.save();
        // The order matters: the origin moves to the text's point first, so the turn and the lean
        // that follow act around that point and not around the page corner. The save and restore
        // keep these matrices from piling up on the next text.
        cv.concat(1, 0, 0, 1, t.x * s + sx, t.y * s + sy);
        if (t.angle != 0) {
            const double a = t.angle * 3.14159265358979323846 / 180;
            cv.concat(std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0);
        }
        // Oblique lettering leans its uprights along the baseline, as CAD programs print it.
        if (t.oblique != 0) cv.concat(1, 0, std::tan(t.oblique * 3.14159265358979323846 / 180), 1, 0, 0);
        cv.begin_text();
        cv.set_font(t.font, size);
        if (std::abs(t.wf - 1.0) > 1e-06) cv.horizontal_scale(t.wf * 100);
        cv.show(t.text);
        cv.end_text();
        cv.restore();
    }
    return cv.pdf_bytes();
}

void write_pdf(const Collector& d, const Fitting& fitting, const std::filesystem::path& dst, const std::string& title) {
    // The bytes are complete before the destination is touched, so an invalid extent throws with
    // the old file still in place.
    const std::string bytes = pdf_bytes(d, fitting, title);
    kv::safewrite::replacing(dst, [&](const std::filesystem::path& tmp) { kv::qpdfio::write_file(tmp, bytes); });
}

}  // namespace kv::cadio::detail
