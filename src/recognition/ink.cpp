// Text recognition: the ink measures that the sign-reading steps share (see ink.hpp).
#include "recognition/ink.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "util/text.hpp"

namespace kv::ocr::detail {

namespace {

// Rows or columns [f0, f1) of an extent of `n` pixels, given as fractions of it, in whole pixels
// within it.
std::pair<int, int> cut(double f0, double f1, int n) {
    // The start rounds down and the end rounds up, so a thin band still covers the rows it
    // touches: 0.8 to 1.0 of 7 rows gives [5, 7). The end is held at or above the start, so the
    // range may be empty but never inverted.
    const int a = std::clamp(static_cast<int>(std::floor(f0 * n)), 0, n);
    const int b = std::clamp(static_cast<int>(std::ceil(f1 * n)), a, n);
    return {a, b};
}

}  // namespace

int Part::runs(double y0, double y1) const {
    const auto [a, b] = cut(y0, y1, r.height);
    // Starting a full width to the left makes the first inked column open a run, even at x = 0.
    int n = 0, last = -r.width;
    for (int x = 0; x < r.width; ++x) {
        bool any = false;
        for (int y = a; y < b && !any; ++y) any = mask.at<uchar>(y, x) != 0;
        if (!any) continue;
        // Narrow gaps stay within a run: at width 20, three blank columns (a step of 4) do not
        // split it, four do.
        if (x - last > r.width / 5) ++n;
        last = x;
    }
    return n;
}

std::pair<double, double> Part::span(double y0, double y1) const {
    const auto [a, b] = cut(y0, y1, r.height);
    int lo = r.width, hi = -1;
    for (int y = a; y < b; ++y)
        for (int x = 0; x < r.width; ++x)
            if (mask.at<uchar>(y, x)) lo = std::min(lo, x), hi = std::max(hi, x);
    // Without ink the extent is zero and the middle neutral, so callers need no separate check.
    if (hi < lo) return {0.0, 0.5};
    // The added 1 counts the last pixel's full width: columns 2 to 5 of 10 give extent 0.4 and
    // middle 0.4.
    return {(hi - lo + 1.0) / r.width, (lo + hi + 1.0) / 2.0 / r.width};
}

// The counterpart of span for a band of columns: both results are fractions of the height, and a
// larger middle lies lower.
std::pair<double, double> Part::span_x(double x0, double x1) const {
    const auto [a, b] = cut(x0, x1, r.width);
    int lo = r.height, hi = -1;
    for (int y = 0; y < r.height; ++y)
        for (int x = a; x < b; ++x)
            if (mask.at<uchar>(y, x)) lo = std::min(lo, y), hi = std::max(hi, y);
    if (hi < lo) return {0.0, 0.5};
    return {(hi - lo + 1.0) / r.height, (lo + hi + 1.0) / 2.0 / r.height};
}

std::vector<Part> parts_of(const cv::Mat& ink, double speck, double min_hole) {
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
    std::vector<Part> parts;
    std::vector<int> of_label(static_cast<std::size_t>(std::max(n, 1)), -1);
    for (int k = 1; k < n; ++k) {
        const int area = stats.at<int>(k, cv::CC_STAT_AREA);
        // A speck keeps -1 in of_label, which later makes its holes be skipped too.
        if (area < speck) continue;
        Part p;
        p.r = {stats.at<int>(k, cv::CC_STAT_LEFT), stats.at<int>(k, cv::CC_STAT_TOP),
               stats.at<int>(k, cv::CC_STAT_WIDTH), stats.at<int>(k, cv::CC_STAT_HEIGHT)};
        p.pixels = area;
        // Comparing labels leaves out ink of other pieces that reaches into this box.
        p.mask = (labels(p.r) == k);
        const cv::Moments m = cv::moments(p.mask, true);
        const double a = m.mu20 / m.m00, b = m.mu02 / m.m00, c = m.mu11 / m.m00;
        const double root = std::sqrt(((a - b) / 2) * ((a - b) / 2) + c * c);
        // The eigenvalues of the ink's covariance are its variances along and across the main
        // axis. The floor keeps a stroke one pixel thick from dividing by zero.
        const double l1 = (a + b) / 2 + root, l2 = std::max((a + b) / 2 - root, 1e-9);
        p.elong = std::sqrt(l1 / l2);
        // y grows downward: a stroke rising to the right has a negative mu11
        double ang = -0.5 * std::atan2(2 * c, a - b) * 180.0 / M_PI;
        if (ang < 0) ang += 180.0;
        // A tiny negative angle plus 180 can round to exactly 180, which is the same direction as
        // 0.
        p.angle = ang >= 180.0 ? 0.0 : ang;
        of_label[static_cast<std::size_t>(k)] = static_cast<int>(parts.size());
        parts.push_back(std::move(p));
    }
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hier;
    cv::findContours(ink.clone(), contours, hier, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);
    for (std::size_t i = 0; i < contours.size() && i < hier.size(); ++i) {
        // With RETR_CCOMP only the contours of holes have a parent, the outer contour around them.
        const int parent = hier[i][3];
        if (parent < 0 || contours[static_cast<std::size_t>(parent)].empty()) continue;
        if (std::abs(cv::contourArea(contours[i])) < min_hole) continue;
        // A point of the outer contour is itself ink, so its label tells which piece owns the
        // hole.
        const cv::Point on = contours[static_cast<std::size_t>(parent)].front();
        const int k = labels.at<int>(on);
        if (k <= 0 || k >= n || of_label[static_cast<std::size_t>(k)] < 0) continue;
        parts[static_cast<std::size_t>(of_label[static_cast<std::size_t>(k)])].holes.push_back(
            cv::boundingRect(contours[i]));
    }
    for (Part& p : parts)
        std::sort(p.holes.begin(), p.holes.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
    // This sort must follow the assignment of holes, because of_label holds positions in the
    // unsorted list.
    std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.pixels > b.pixels; });
    return parts;
}

std::optional<std::u32string> entry_text(const Line& l, std::size_t least) {
    // One character per non-blank code point is required, so that an index into the result is also
    // an index into l.chars.
    if (l.chars.size() < least || blank_before(l).empty() || kv::text::length(no_spaces(l.text)) != l.chars.size())
        return std::nullopt;
    std::u32string t;
    for (const LineChar& c : l.chars) t += kv::text::to_u32(kv::text::halfwidth(c.ch)).front();
    return t;
}

// k counts non-blank characters from 0: in "A BC", k = 1 inserts after B. A k past the end appends
// to both text and characters.
std::pair<std::string, std::vector<LineChar>> insert_after(const std::string& text, const std::vector<LineChar>& chars,
                                                           std::size_t k, const LineChar& c) {
    std::u32string t = kv::text::to_u32(text);
    std::size_t seen = 0, at = t.size();
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (kv::text::py_isspace(t[i])) continue;
        if (seen++ == k) {
            at = i + 1;
            break;
        }
    }
    t.insert(at, kv::text::to_u32(c.ch));
    std::vector<LineChar> out = chars;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(std::min(k + 1, out.size())), c);
    return {kv::text::from_u32(t), out};
}

std::pair<std::string, std::vector<LineChar>> insert_after(const std::string& text, const std::vector<LineChar>& chars,
                                                           const std::vector<std::pair<std::size_t, LineChar>>& put) {
    std::pair<std::string, std::vector<LineChar>> out{text, chars};
    // Going from the back keeps earlier positions valid, provided put is in ascending order of
    // position.
    for (auto it = put.rbegin(); it != put.rend(); ++it) out = insert_after(out.first, out.second, it->first, it->second);
    return out;
}

double doubt_score() {
    return kv::config::number(kv::config::section(cfg(), "cross_check", "ocr"), "doubt_score", "ocr.cross_check");
}

Vec2 strip_point(const Line& l, double across, double c, double r) {
    const double sc = c - l.length / 2, sr = r - across * l.height / 2;
    return {l.center.first + sc * l.u.first - sr * l.u.second, l.center.second + sc * l.u.second + sr * l.u.first};
}

Line part_line(const Line& l, double across, double c0, double c1, double r0, double r1, const StripRead& read) {
    Line p;
    p.text = kv::text::strip(read.text);
    p.score = read.score;
    p.angle = l.angle;
    p.u = l.u;
    p.center = strip_point(l, across, (c0 + c1) / 2, (r0 + r1) / 2);
    p.length = c1 - c0;
    p.height = r1 - r0;
    for (const LineChar& ch : read.chars)
        if (!kv::text::isspace_all(ch.ch)) p.chars.push_back({ch.ch, (ch.offset - 0.5) * p.length, ch.width * p.length, ch.score});
    p.fixes = l.fixes;
    return p;
}

// A piece belongs to the range by its box's middle, with c1 excluded. The result points into
// parts, so it is valid only as long as that vector is unchanged.
const Part* part_in(const std::vector<Part>& parts, double c0, double c1) {
    const Part* best = nullptr;
    for (const Part& p : parts) {
        const double m = p.r.x + p.r.width / 2.0;
        if (m < c0 || m >= c1) continue;
        if (!best || p.pixels > best->pixels) best = &p;
    }
    return best;
}

// Joins the chosen pieces into one, with box, mask, pixel count and holes; angle and elongation
// are not computed for it.
std::optional<Part> ink_in(const std::vector<Part>& parts, double c0, double c1) {
    std::vector<const Part*> in;
    cv::Rect r;
    for (const Part& p : parts) {
        const double m = p.r.x + p.r.width / 2.0;
        if (m < c0 || m >= c1) continue;
        r = in.empty() ? p.r : (r | p.r);
        in.push_back(&p);
    }
    if (in.empty()) return std::nullopt;
    Part u;
    u.r = r;
    u.mask = cv::Mat::zeros(r.size(), CV_8U);
    for (const Part* p : in) {
        cv::Mat at = u.mask(cv::Rect(p->r.x - r.x, p->r.y - r.y, p->r.width, p->r.height));
        // Boxes may overlap, so the masks are combined; a plain copy would erase ink already
        // placed.
        cv::bitwise_or(at, p->mask, at);
        u.pixels += p->pixels;
        u.holes.insert(u.holes.end(), p->holes.begin(), p->holes.end());
    }
    return u;
}

bool phi_shape(const Part& p, const Digits& d) {
    if (p.holes.size() < 2) return false;
    const cv::Rect& a = p.holes[0];
    const cv::Rect& b = p.holes[1];
    // A stroke through a ring leaves two holes sharing rows. Holes stacked as in an 8 give a
    // negative overlap and are refused.
    const int overlap = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    if (overlap < 0.3 * std::min(a.height, b.height)) return false;
    // For a digit 20 high, the sign may be 15 to 32 high.
    return p.r.height >= 0.75 * d.height && p.r.height <= 1.6 * d.height && p.r.width >= 0.7 * p.r.height;
}

}  // namespace kv::ocr::detail
