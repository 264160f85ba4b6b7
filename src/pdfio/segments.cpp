// Line work of a PDF page: the content parser's lines, rectangles and curves as straight
// segments in page coordinates.
#include <cmath>

#include "pdfio/pdfio_internal.hpp"

namespace kv::pdfio {

namespace {

// Every coordinate lookup of the path walker goes through this bounds check, so a command with too
// few points ends in an IndexError naming its operator instead of a read past the vector. The
// reference points into `cmd` and lives no longer than it.
const Point& point_at(const PathCommand& cmd, std::size_t i) {
    if (i >= cmd.points.size())
        throw kv::IndexError("路径命令 \"" + cmd.op + "\" 的点数不足");
    return cmd.points[i];
}

}  // namespace

// Walks the operators with `current` as the polyline being built and hands it to `add` at each "m"
// and once at the end. A polyline needs two points to be handed over, so a lone "m" yields
// nothing.
void add_polyline_path(const std::vector<PathCommand>& path, const PolylineAdder& add) {
    std::vector<Point> current;
    std::optional<Point> start;
    for (const PathCommand& cmd : path) {
        if (cmd.op.empty()) throw kv::IndexError("路径命令缺少运算符");
        if (cmd.op == "m") {
            const Point& p = point_at(cmd, 0);
            if (current.size() > 1) add(current);
            current.assign(1, p);
            start = p;
        } else if (cmd.op == "l") {
            current.push_back(point_at(cmd, 0));
        } else if (cmd.op == "c") {
            // A curve needs a current point to start from; without one it is skipped before its
            // own points are even looked at.
            if (current.empty()) continue;
            const Point& p1 = point_at(cmd, 0);
            const Point& p2 = point_at(cmd, 1);
            const Point& p3 = point_at(cmd, 2);
            // Copied, not referenced: the `emplace_back` below can reallocate `current`.
            const auto [x0, y0] = current.back();
            const auto [x1, y1] = p1;
            const auto [x2, y2] = p2;
            const auto [x3, y3] = p3;
            // Starts at 1 because the start point is already in `current`. At t = 0.5 the weights
            // are 0.125, 0.375, 0.375 and 0.125; at the last step t is exactly 1, so the piece
            // ends on p3.
            for (int i = 1; i <= BEZIER_STEPS; ++i) {
                const double t = static_cast<double>(i) / BEZIER_STEPS;
                const double a = std::pow(1 - t, 3);
                const double b = (3 * std::pow(1 - t, 2)) * t;
                const double c = (3 * (1 - t)) * std::pow(t, 2);
                const double d = std::pow(t, 3);
                current.emplace_back(a * x0 + b * x1 + c * x2 + d * x3, a * y0 + b * y1 + c * y2 + d * y3);
            }
        } else if (cmd.op == "h") {
            // Closing does not end the polyline: an "l" that follows goes on from the start point.
            // With no "m" before it, "h" adds nothing.
            if (start) current.push_back(*start);
        }
        // any other operator: ignored
    }
    if (current.size() > 1) add(current);
}

std::vector<Segment> read_segments(const ContentPage& page, double dx, double dy) {
    std::vector<Segment> segs;
    const PolylineAdder add_polyline = [&segs, dx, dy](const std::vector<Point>& pts) {
        for (std::size_t i = 0; i + 1 < pts.size(); ++i)
            segs.push_back(Segment{pts[i].first - dx, pts[i].second - dy, pts[i + 1].first - dx,
                                   pts[i + 1].second - dy});
    };
    for (const ContentLine& ln : page.lines) {
        if (!ln.pts.empty()) {
            add_polyline(ln.pts);
            continue;
        }
        if (!ln.x0 || !ln.top || !ln.x1 || !ln.bottom)
            throw kv::KeyError("直线对象缺少位置（x0、top、x1、bottom）");
        add_polyline({{*ln.x0, *ln.top}, {*ln.x1, *ln.bottom}});
    }
    for (const ContentRect& r : page.rects)
        add_polyline({{r.x0, r.top}, {r.x1, r.top}, {r.x1, r.bottom}, {r.x0, r.bottom}, {r.x0, r.top}});
    for (const ContentCurve& cv : page.curves) {
        // The operator path is preferred, since it keeps subpaths apart; the flat point list would
        // join them.
        if (!cv.path.empty())
            add_polyline_path(cv.path, add_polyline);
        else if (!cv.pts.empty())
            add_polyline(cv.pts);
    }
    std::vector<Segment> kept;
    kept.reserve(segs.size());
    // Tested per piece after flattening, so short steps of a curve go too; a NaN length fails the
    // comparison and is dropped as well.
    for (const Segment& s : segs)
        if (s.length() > 0.1) kept.push_back(s);
    return kept;
}

}  // namespace kv::pdfio
