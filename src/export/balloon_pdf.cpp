/*
 * Turns a plan's balloons into overlay shapes, page by page, and has them written over the source
 * PDF. The export first lets the plan check its limits, then builds one list of shapes for each
 * page and hands the whole map to the PDF writer. Outlines are computed around the origin and then
 * moved to the balloon's centre, so body and warning ring share the same geometry. Colours and
 * widths come from the style section while the shapes are built, so a missing setting shows up
 * only when a balloon needs it.
 */
#include "export/balloon_pdf_internal.hpp"

#include <cmath>
#include <map>

#include "core/applog.hpp"
#include "core/config.hpp"
#include "util/errors.hpp"

namespace kv::balloon_pdf {

namespace {
// The logger is created on first use and then kept, so nothing depends on the order in which
// static objects are initialised.
const applog::Logger& log() {
    static const applog::Logger l = applog::get_logger("src.export.balloon_pdf");
    return l;
}

std::string colour(const config::Record& style, const char* key) { return config::string(style, key, "balloon.style"); }
}  // namespace

// The index in SHAPES is cast straight to the enum, so both must keep the same order: "square"
// stands at index 2 and gives the third enumerator.
std::optional<BalloonShape> shape_from_text(std::string_view name) {
    for (std::size_t i = 0; i < SHAPES.size(); ++i)
        if (name == SHAPES[i]) return static_cast<BalloonShape>(i);
    return std::nullopt;
}

BalloonShape configured_shape() {
    const auto& style = config::section(config::load("balloon"), "style", "balloon");
    auto it = style.find("shape");
    // An absent setting gives the hexagon without a warning; only a value that is present but
    // unknown is logged.
    if (it == style.end()) return BalloonShape::hexagon;
    if (it->is_string())
        if (const auto s = shape_from_text(it->get<std::string>())) return *s;
    // A value that is not text is shown as JSON, so a configured 5 appears as 5 in the warning.
    std::string shown = it->is_string() ? it->get<std::string>() : it->dump();
    std::string names;
    for (std::size_t i = 0; i < SHAPES.size(); ++i) names += (i ? " / " : "") + std::string(SHAPES[i]);
    log().warning("config/balloon.json 的 style.shape「%s」不认识（可选 %s），按六边形画", shown, names);
    return BalloonShape::hexagon;
}

std::vector<Point> outline(BalloonShape shape, double r) {
    std::vector<Point> pts;
    if (shape == BalloonShape::circle || shape == BalloonShape::ellipse) {
        // The ellipse keeps the full radius across and three quarters of it upwards: r = 8 gives
        // half axes of 8 and 6.
        double fy = shape == BalloonShape::ellipse ? 0.75 : 1.0;
        for (int k = 0; k < ROUND; ++k) {
            double t = 2 * M_PI * k / ROUND;
            pts.emplace_back(r * std::cos(t), fy * r * std::sin(t));
        }
    } else if (shape == BalloonShape::square) {
        // Half the side is 0.8 r, so the corners lie about 1.13 r from the centre, outside the
        // circle of radius r.
        double h = 0.8 * r;
        pts = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
    } else {
        // The first vertex is at 0 degrees, so the hexagon has corners at left and right and flat
        // edges above and below.
        for (int d = 0; d < 360; d += 60) {
            double a = d * M_PI / 180.0;
            pts.emplace_back(r * std::cos(a), r * std::sin(a));
        }
    }
    return pts;
}

std::vector<Point> outline_at(BalloonShape shape, double cx, double cy, double r) {
    auto pts = outline(shape, r);
    for (auto& [x, y] : pts) {
        x += cx;
        y += cy;
    }
    return pts;
}

double font_size(const kv::plan::Balloon& b, double ratio) {
    double digits = static_cast<double>(std::to_string(b.number).size());
    double r = b.radius;
    // The second term limits the size so that long numbers fit: for r = 10, ratio 1 and number 123
    // it is 15 / (3 * 0.556), about 8.99, which wins over 10. A single digit would be allowed
    // about 27, so there the ratio decides.
    return std::min(ratio * r, 1.5 * r / (digits * 0.556));
}

std::vector<kv::pdfio::Shape> balloon_shapes(const kv::plan::Plan& plan, int page) {
    const auto& style = config::section(config::load("balloon"), "style", "balloon");
    const BalloonShape shape = configured_shape();
    std::vector<kv::pdfio::Shape> out;
    for (const auto& b : plan.balloons) {
        // A balloon that has not been placed yet has no centre and is left out.
        if (!b.center || b.page != page) continue;
        const auto [cx, cy] = *b.center;
        const double r = b.radius;
        const std::string col = colour(style, b.is_key ? "key_fill" : "fill");
        if (b.leader_to) {
            const auto [tx, ty] = *b.leader_to;
            double d = std::hypot(tx - cx, ty - cy);
            // With the target exactly on the centre the direction is undefined; 1 avoids dividing
            // by zero, and the line then has no length.
            if (d == 0) d = 1.0;
            kv::pdfio::Shape line;
            line.kind = pdfio::ShapeKind::line;
            // The leader starts 0.9 r from the centre towards its target: centre (0, 0), r = 10
            // and target (30, 40) give d = 50 and a start at (5.4, 7.2).
            line.points = {{cx + (tx - cx) / d * r * 0.9, cy + (ty - cy) / d * r * 0.9}, {tx, ty}};
            line.stroke = col;
            line.width = config::number(style, "leader_width", "balloon.style");
            out.push_back(line);
        }
        // Shapes are appended from back to front: leader, ring, body, number. The ring is one unit
        // larger than the body and comes before it, so that only its rim shows.
        if (b.low_confidence) {
            kv::pdfio::Shape ring;
            ring.kind = pdfio::ShapeKind::polygon;
            ring.points = outline_at(shape, cx, cy, r + 1);
            ring.stroke = colour(style, "low_confidence_stroke");
            ring.width = 1.2;
            out.push_back(ring);
        }
        kv::pdfio::Shape body;
        body.kind = pdfio::ShapeKind::polygon;
        body.points = outline_at(shape, cx, cy, r);
        body.fill = col;
        body.stroke = colour(style, "stroke");
        body.width = config::number(style, "stroke_width", "balloon.style");
        out.push_back(body);
        kv::pdfio::Shape num;
        num.kind = pdfio::ShapeKind::text;
        num.points = {{cx, cy}};
        num.fill = colour(style, "text");
        num.text = std::to_string(b.number);
        num.size = font_size(b, config::number(style, "font_size_ratio", "balloon.style"));
        out.push_back(num);
    }
    return out;
}

void export_balloon_pdf(const kv::pdfio::PdfSource& src, const kv::plan::Plan& plan, const std::filesystem::path& dst) {
    plan.check_limits();
    std::map<int, std::vector<kv::pdfio::Shape>> pages;
    const int n = static_cast<int>(plan.page_sizes().size());
    // Each page gets an entry, even with an empty list. Balloons whose page number lies outside 0
    // to n - 1 are not drawn.
    for (int p = 0; p < n; ++p) pages[p] = balloon_shapes(plan, p);
    kv::pdfio::write_overlay(src, dst, pages);
}

}  // namespace kv::balloon_pdf
