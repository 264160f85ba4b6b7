#include "domain/layout_check_internal.hpp"

#include <cmath>
#include <mutex>

#include "config.hpp"
#include "util/errors.hpp"
#include "util/numfmt.hpp"

namespace kv::layout_check {

namespace {
const double SQRT3 = std::sqrt(3.0);

Settings read_settings() {
    const auto& sec = config::section(config::load("balloon"), "layout_check", "balloon");
    Settings s;
    s.STEP = config::number(sec, "step_pt", "balloon.layout_check");
    s.TEXT_HIT = config::number(sec, "text_hit", "balloon.layout_check");
    if (!(s.STEP > 0) || !std::isfinite(s.STEP)) throw ValueError("配置 balloon.layout_check.step_pt 应是正数");
    return s;
}
}  // namespace

const Settings& settings() {
    static config::Cached<Settings> cache(read_settings);
    return cache.get();
}

bool in_hexagon(double x, double y, double cx, double cy, double r) {
    double dx = std::abs(x - cx), dy = std::abs(y - cy);
    return dy <= r * SQRT3 / 2 && dx <= r - dy / SQRT3;
}

std::vector<std::pair<double, double>> hex_points(double cx, double cy, double r) {
    const double step = settings().STEP;
    std::vector<std::pair<double, double>> pts;
    if (!(r >= 0) || !std::isfinite(r)) return pts;
    long n = static_cast<long>(std::trunc(std::min(r / step, 10000.0)));
    for (long i = -n; i <= n; ++i)
        for (long j = -n; j <= n; ++j) {
            double x = cx + static_cast<double>(i) * step, y = cy + static_cast<double>(j) * step;
            if (in_hexagon(x, y, cx, cy, r)) pts.emplace_back(x, y);
        }
    return pts;
}

namespace {
bool inside(double x, double y, const Rect& r) { return r[0] <= x && x <= r[2] && r[1] <= y && y <= r[3]; }
}  // namespace

LayoutReport check_layout(const kv::plan::Plan& plan, const kv::pdfio::PageData& page,
                          const std::vector<Rect>& forbidden, const Rect& area, int page_no) {
    const Settings& st = settings();
    LayoutReport rep;
    std::vector<const kv::plan::Balloon*> placed;
    for (const auto& b : plan.balloons)
        if (b.center && b.page == page_no) placed.push_back(&b);
    for (const auto* b : placed) {
        const double cx = b->center->first, cy = b->center->second, r = b->radius;
        const std::string tag = "#" + std::to_string(b->number);
        if (b->leader_to) ++rep.leaders;
        // text
        auto pts = hex_points(cx, cy, r);
        std::vector<const kv::pdfio::Char*> near;
        for (const auto& c : page.chars)
            if (c.x1 >= cx - r && c.x0 <= cx + r && c.y1 >= cy - r && c.y0 <= cy + r) near.push_back(&c);
        if (!pts.empty()) {
            std::size_t hit = 0;
            for (const auto& [x, y] : pts)
                for (const auto* c : near)
                    if (c->x0 <= x && x <= c->x1 && c->y0 <= y && y <= c->y1) {
                        ++hit;
                        break;
                    }
            double share = static_cast<double>(hit) / static_cast<double>(pts.size());
            if (share > st.TEXT_HIT) {
                std::string covered;
                for (const auto* c : near) covered += c->text;
                rep.text_hits.push_back(tag + " 压到「" + covered + "」" +
                                        std::to_string(num::py_round_int(share * 100)) + "%");
            }
        }
        // lines
        int crossed = 0;
        for (const auto& s : page.segments) {
            if (std::max(s.x0, s.x1) < cx - r || std::min(s.x0, s.x1) > cx + r || std::max(s.y0, s.y1) < cy - r ||
                std::min(s.y0, s.y1) > cy + r)
                continue;
            double len = s.length();
            if (!std::isfinite(len)) continue;
            long n = std::max(2L, static_cast<long>(std::trunc(std::min(len / st.STEP, 1e6))) + 1);
            for (long k = 0; k < n; ++k) {
                double t = static_cast<double>(k) / static_cast<double>(n - 1);
                if (in_hexagon(s.x0 + (s.x1 - s.x0) * t, s.y0 + (s.y1 - s.y0) * t, cx, cy, r)) {
                    ++crossed;
                    break;
                }
            }
        }
        if (crossed > 0) rep.line_hits.push_back(tag + " 压到 " + std::to_string(crossed) + " 段线");
        // area and forbidden rectangles
        bool bad = false;
        for (int k = 0; k < 6 && !bad; ++k) {
            double a = k * 60.0 * M_PI / 180.0;
            double vx = cx + r * std::cos(a), vy = cy + r * std::sin(a);
            if (!inside(vx, vy, area)) bad = true;
            for (const auto& f : forbidden)
                if (inside(vx, vy, f)) bad = true;
        }
        for (const auto& f : forbidden)
            if (inside(cx, cy, f)) bad = true;
        if (bad) rep.out_of_area.push_back(tag + " 在图框外或标题栏 / 明细栏里");
    }
    for (std::size_t i = 0; i < placed.size(); ++i)
        for (std::size_t j = i + 1; j < placed.size(); ++j) {
            const auto* a = placed[i];
            const auto* b = placed[j];
            double d = std::hypot(a->center->first - b->center->first, a->center->second - b->center->second);
            if (d < a->radius + b->radius)
                rep.balloon_hits.push_back("#" + std::to_string(a->number) + " 和 #" + std::to_string(b->number));
        }
    return rep;
}

}  // namespace kv::layout_check
