// Page fitting and PDF writing: the drawing's extent onto one page, strokes then texts.
#include <algorithm>
#include <cmath>

#include "cadio/cadio_internal.hpp"
#include "core/safewrite.hpp"
#include "pdfio/page_model.hpp"
#include "platform/pdf/canvas.hpp"
#include "platform/pdf/qpdf_util.hpp"
#include "util/errors.hpp"

namespace kv::cadio::detail {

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
    for (const Stroke& s : d.strokes)
        for (const auto& v : s.path.control_vertices()) take(v.x, v.y);
    for (const Text& t : d.texts)
        for (const auto& [x, y] : t.corners()) take(x, y);
    if (!any) throw kv::ValueError("图上没有任何点");
    return {x0, y0, x1, y1};
}

std::array<double, 5> page_transform(const Bounds& b) {
    double w = b[2] - b[0], h = b[3] - b[1];
    double size = std::max(w, h);
    if (size == 0) size = 1.0;
    w = std::max(w, size * 0.001);
    h = std::max(h, size * 0.001);
    const double s = (PAGE_LONG - 2 * MARGIN) / std::max(w, h);
    return {w * s + 2 * MARGIN, h * s + 2 * MARGIN, s, MARGIN - b[0] * s, MARGIN - b[1] * s};
}

std::string pdf_bytes(const Collector& d, const std::string& title) {
    const auto [pw, ph, s, sx, sy] = page_transform(bounds(d));
    if (!std::isfinite(s) || !std::isfinite(pw) || !std::isfinite(ph)) throw kv::ValueError("图形范围无效");
    kv::pdfcanvas::Canvas cv(pw, ph);
    cv.set_title(title);
    cv.set_producer(std::string(kv::pdfio::CAD_PRODUCER));
    cv.line_cap(1);
    cv.line_join(1);
    cv.stroke_rgb(0, 0, 0);
    cv.fill_rgb(0, 0, 0);
    auto tf = [&](const kv::dxf::Vec3& v) { return std::pair<double, double>{v.x * s + sx, v.y * s + sy}; };
    std::optional<double> cur_width;
    std::optional<std::vector<double>> cur_dash;
    for (const Stroke& st : d.strokes) {
        if (!cur_width || *cur_width != st.width) {
            cv.line_width(st.width);
            cur_width = st.width;
        }
        std::vector<double> dash;
        if (!st.dash.empty()) {
            double sum = 0;
            for (double v : st.dash) sum += v * s;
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
        if (st.fill) {
            cv.close_path();
            cv.fill_stroke_even_odd();
        } else {
            cv.stroke();
        }
    }
    for (const Text& t : d.texts) {
        const double cap = face_ratios(t.font).first;
        const double size = t.height * s / cap;
        cv.save();
        cv.concat(1, 0, 0, 1, t.x * s + sx, t.y * s + sy);
        if (t.angle != 0) {
            const double a = t.angle * 3.14159265358979323846 / 180;
            cv.concat(std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0);
        }
        cv.begin_text();
        cv.set_font(t.font, size);
        if (std::abs(t.wf - 1.0) > 1e-06) cv.horizontal_scale(t.wf * 100);
        cv.show(t.text);
        cv.end_text();
        cv.restore();
    }
    return cv.pdf_bytes();
}

void write_pdf(const Collector& d, const std::filesystem::path& dst, const std::string& title) {
    const std::string bytes = pdf_bytes(d, title);
    kv::safewrite::replacing(dst, [&](const std::filesystem::path& tmp) { kv::qpdfio::write_file(tmp, bytes); });
}

}  // namespace kv::cadio::detail
