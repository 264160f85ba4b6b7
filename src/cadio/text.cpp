// The text record and the measurements shared by every text placer and the writer.
#include <cmath>
#include <map>
#include <mutex>

#include "cadio/cadio_internal.hpp"
#include "platform/pdf/canvas.hpp"

namespace kv::cadio::detail {

namespace {
struct RatioCache {
    std::mutex mu;
    std::map<std::string, std::pair<double, double>> v;
};
RatioCache& ratio_cache() {
    static RatioCache* c = new RatioCache();
    return *c;
}
}  // namespace

// Cap height and descent as fractions of the font size. A metric of 0 counts as absent and gives
// way to 700 or 200, which also keeps the later divisions by cap from dividing by zero.
std::pair<double, double> face_ratios(const std::string& font) {
    if (font == "Helvetica") return {0.718, 0.207};
    RatioCache& c = ratio_cache();
    {
        std::lock_guard<std::mutex> lock(c.mu);
        auto it = c.v.find(font);
        if (it != c.v.end()) return it->second;
    }
    const kv::pdfcanvas::FontMetrics m = kv::pdfcanvas::metrics(font);
    const double cap = m.cap_height != 0 ? m.cap_height : 700;
    const double desc = std::abs(m.descent != 0 ? m.descent : 200);
    const std::pair<double, double> r{cap / 1000.0, desc / 1000.0};
    std::lock_guard<std::mutex> lock(c.mu);
    // The metrics were read without the lock, so another thread may have stored this font
    // meanwhile; emplace then keeps and returns the earlier entry.
    return c.v.emplace(font, r).first->second;
}

void reset_ratio_cache_for_tests() {
    RatioCache& c = ratio_cache();
    std::lock_guard<std::mutex> lock(c.mu);
    c.v.clear();
}

double text_width(const std::string& text, const std::string& font, double height, double wf) {
    const double cap = face_ratios(font).first;
    return kv::pdfcanvas::string_width(font, text, 1.0) * height / cap * wf;
}

bool axis_aligned(double angle) {
    double r = std::fmod(angle, 90.0);
    if (r < 0) r += 90.0;
    if (r >= 90.0) r -= 90.0;
    return r < 0.01 || r > 89.99;
}

// The order is start-low, start-high, end-low, end-high, which is not a walk round the outline.
// Joining the points in sequence would cross the box.
std::vector<std::pair<double, double>> Text::corners() const {
    const auto [cap, desc] = face_ratios(font);
    const double w = text_width(text, font, height, wf);
    const double lo = -desc / cap * height;
    const double hi = 1.2 * height;
    const double a = angle * 3.14159265358979323846 / 180;
    const double ux = std::cos(a), uy = std::sin(a);
    const double nx = -std::sin(a), ny = std::cos(a);
    const double lean = std::tan(oblique * 3.14159265358979323846 / 180);  // along u per unit of height
    std::vector<std::pair<double, double>> out;
    for (double s : {0.0, w})
        for (double t : {lo, hi}) out.emplace_back(x + (s + lean * t) * ux + t * nx, y + (s + lean * t) * uy + t * ny);
    return out;
}

std::optional<std::string>& cjk_registered() {
    static std::optional<std::string> v;
    return v;
}

}  // namespace kv::cadio::detail
