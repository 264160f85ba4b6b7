// Text recognition: signs read by the shape of their ink. The recogniser's key list has no
// diameter sign, no degree sign of its own and none of the characteristic or hole symbols, so
// it reads them as "0", "9", "L", ">" or nothing. Where a character stands in a sign's place and
// its ink draws that sign, the sign takes its place and the line's notes say so; a drawing that
// is none known here leaves the reading as it was.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>

#include <opencv2/imgproc.hpp>

#include "recognition/recognition_internal.hpp"
#include "util/regex.hpp"
#include "util/stats.hpp"
#include "util/text.hpp"

namespace kv::ocr::detail {

int Part::runs(double y0, double y1) const {
    const int a = std::clamp(static_cast<int>(std::floor(y0 * r.height)), 0, r.height);
    const int b = std::clamp(static_cast<int>(std::ceil(y1 * r.height)), a, r.height);
    int n = 0, last = -r.width;
    for (int x = 0; x < r.width; ++x) {
        bool any = false;
        for (int y = a; y < b && !any; ++y) any = mask.at<uchar>(y, x) != 0;
        if (!any) continue;
        if (x - last > r.width / 5) ++n;
        last = x;
    }
    return n;
}

std::pair<double, double> Part::span(double y0, double y1) const {
    const int a = std::clamp(static_cast<int>(std::floor(y0 * r.height)), 0, r.height);
    const int b = std::clamp(static_cast<int>(std::ceil(y1 * r.height)), a, r.height);
    int lo = r.width, hi = -1;
    for (int y = a; y < b; ++y)
        for (int x = 0; x < r.width; ++x)
            if (mask.at<uchar>(y, x)) lo = std::min(lo, x), hi = std::max(hi, x);
    if (hi < lo) return {0.0, 0.5};
    return {(hi - lo + 1.0) / r.width, (lo + hi + 1.0) / 2.0 / r.width};
}

std::pair<double, double> Part::span_x(double x0, double x1) const {
    const int a = std::clamp(static_cast<int>(std::floor(x0 * r.width)), 0, r.width);
    const int b = std::clamp(static_cast<int>(std::ceil(x1 * r.width)), a, r.width);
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
        if (area < speck) continue;
        Part p;
        p.r = {stats.at<int>(k, cv::CC_STAT_LEFT), stats.at<int>(k, cv::CC_STAT_TOP),
               stats.at<int>(k, cv::CC_STAT_WIDTH), stats.at<int>(k, cv::CC_STAT_HEIGHT)};
        p.pixels = area;
        p.mask = (labels(p.r) == k);
        const cv::Moments m = cv::moments(p.mask, true);
        const double a = m.mu20 / m.m00, b = m.mu02 / m.m00, c = m.mu11 / m.m00;
        const double root = std::sqrt(((a - b) / 2) * ((a - b) / 2) + c * c);
        const double l1 = (a + b) / 2 + root, l2 = std::max((a + b) / 2 - root, 1e-9);
        p.elong = std::sqrt(l1 / l2);
        // y grows downward: a stroke rising to the right has a negative mu11
        double ang = -0.5 * std::atan2(2 * c, a - b) * 180.0 / M_PI;
        if (ang < 0) ang += 180.0;
        p.angle = ang >= 180.0 ? 0.0 : ang;
        of_label[static_cast<std::size_t>(k)] = static_cast<int>(parts.size());
        parts.push_back(std::move(p));
    }
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hier;
    cv::findContours(ink.clone(), contours, hier, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);
    for (std::size_t i = 0; i < contours.size() && i < hier.size(); ++i) {
        const int parent = hier[i][3];
        if (parent < 0 || contours[static_cast<std::size_t>(parent)].empty()) continue;
        if (std::abs(cv::contourArea(contours[i])) < min_hole) continue;
        const cv::Point on = contours[static_cast<std::size_t>(parent)].front();
        const int k = labels.at<int>(on);
        if (k <= 0 || k >= n || of_label[static_cast<std::size_t>(k)] < 0) continue;
        parts[static_cast<std::size_t>(of_label[static_cast<std::size_t>(k)])].holes.push_back(
            cv::boundingRect(contours[i]));
    }
    for (Part& p : parts)
        std::sort(p.holes.begin(), p.holes.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
    std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.pixels > b.pixels; });
    return parts;
}

namespace {

// Digits and capitals stand about 0.72 of their letter size high, Chinese characters about 0.92.
constexpr double CAP_SHARE = 0.72;
constexpr double CJK_SHARE = 0.92;

bool level(const Part& p, double tol = 10) { return p.angle <= tol || p.angle >= 180 - tol; }
bool upright_ish(const Part& p) { return p.angle >= 45 && p.angle <= 135; }
double aspect(const cv::Rect& r) { return static_cast<double>(r.width) / std::max(r.height, 1); }
bool roundish(const cv::Rect& r, double lo = 0.75) { return aspect(r) >= lo && aspect(r) <= 1 / lo; }
cv::Point2d mid(const cv::Rect& r) { return {r.x + r.width / 2.0, r.y + r.height / 2.0}; }
bool inside(const cv::Rect& in, const cv::Rect& out) { return (in & out) == in; }

}  // namespace

// ------------------------------------------------------------------------------------
// Signs inside a line
// ------------------------------------------------------------------------------------

namespace {

// What the recogniser reads for a diameter sign, for a degree sign after a number, and for the
// counterbore, countersink and depth signs of a hole.
constexpr std::u32string_view PHI_READS = U"0OoQDpθΘΦφ⌀∅ø中$⓪①②③④⑤⑥⑦⑧⑨";
constexpr std::u32string_view DEGREE_READS = U"%9o0O*º˚∘";
constexpr std::u32string_view COUNTERBORE_READS = U"LUu⊔凵山[";
constexpr std::u32string_view COUNTERSINK_READS = U"vV∨";
constexpr std::u32string_view DEPTH_READS = U"ITl|丁↓Vv";

bool digit_like(char32_t c) { return kv::text::py_isdigit(c); }
bool among(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

// The line's characters one per entry, full-width ones as ASCII, when there are at least `least`
// entries and they stand one for one for the text's characters other than blanks; else none.
std::optional<std::u32string> entry_text(const Line& l, std::size_t least) {
    if (l.chars.size() < least || blank_before(l).empty() || kv::text::length(no_spaces(l.text)) != l.chars.size())
        return std::nullopt;
    std::u32string t;
    for (const LineChar& c : l.chars) t += kv::text::to_u32(kv::text::halfwidth(c.ch)).front();
    return t;
}

// The text and characters with `c` put in after entry k (a blank after that entry stays after
// the new one).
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

// The piece of ink that stands for the character whose cell spans columns [c0, c1): the largest
// piece whose middle lies in the cell.
const Part* part_in(const std::vector<Part>& parts, double c0, double c1) {
    const Part* best = nullptr;
    for (const Part& p : parts) {
        const double m = p.r.x + p.r.width / 2.0;
        if (m < c0 || m >= c1) continue;
        if (!best || p.pixels > best->pixels) best = &p;
    }
    return best;
}

// All the ink whose pieces have their middle in columns [c0, c1), as one piece: a sign drawn with
// thin strokes may come apart into a few.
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
        cv::bitwise_or(at, p->mask, at);
        u.pixels += p->pixels;
        u.holes.insert(u.holes.end(), p->holes.begin(), p->holes.end());
    }
    return u;
}

// What the digits of the line measure: the middle of their tops, bottoms and heights.
struct Digits {
    double top = 0, bottom = 0, height = 0;
};

// A ring crossed by a stroke: two holes beside each other or split on a slant, not stacked one
// above the other as in an 8 or a B, in a piece about as tall as the digits and not narrow like
// a 0.
bool phi_shape(const Part& p, const Digits& d) {
    if (p.holes.size() < 2) return false;
    const cv::Rect& a = p.holes[0];
    const cv::Rect& b = p.holes[1];
    const int overlap = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    if (overlap < 0.3 * std::min(a.height, b.height)) return false;
    return p.r.height >= 0.75 * d.height && p.r.height <= 1.6 * d.height && p.r.width >= 0.7 * p.r.height;
}

// The open form of the Greek φ that Chinese lettering writes for the diameter: a stem reaching
// below the digits' line with a closed bowl on its right and an open arc on its left, so that
// the ink left of the bowl is far wider than the stem of a p or a ρ.
bool open_phi_shape(const Part& p, const Digits& d) {
    if (p.holes.empty() || p.r.height < 0.8 * d.height || p.r.height > 1.6 * d.height || p.r.width < 0.6 * p.r.height)
        return false;
    const cv::Rect& bowl = p.holes[0];
    return bowl.x + bowl.width / 2.0 > p.r.x + 0.5 * p.r.width && bowl.x - p.r.x >= 0.3 * d.height &&
           bowl.height >= 0.35 * d.height && p.r.y + p.r.height > d.bottom + 0.1 * d.height;
}

// A small ring raised above the middle of the digits before it.
bool degree_shape(const Part& p, const Digits& d, bool read_as_digit) {
    const double bh = p.r.height, bw = p.r.width;
    if (bh > 0.55 * d.height || bh < 0.15 * d.height) return false;
    if (bw < 0.6 * bh || bw > 1.6 * bh) return false;
    if (p.r.y + bh / 2.0 > d.top + 0.4 * d.height) return false;
    return !p.holes.empty() || !read_as_digit;
}

// A cup with upright sides and a flat floor (⊔): the counterbore.
bool counterbore_shape(const Part& p, const Digits& d) {
    if (!p.holes.empty() || p.r.height < 0.5 * d.height || p.r.height > 1.3 * d.height) return false;
    const auto [floor_span, floor_mid] = p.span(0.85, 1.0);
    const auto [left, left_mid] = p.span_x(0.0, 0.15);
    const auto [right, right_mid] = p.span_x(0.85, 1.0);
    return p.runs(0.85, 1.0) == 1 && floor_span >= 0.85 && p.runs(0.0, 0.3) == 2 && left >= 0.7 && right >= 0.7;
}

// A wide V of about a right angle (⌵): the countersink. Before a diameter sign, where nothing
// else is written, a V as narrow as a letter's counts too: symbol fonts draw the sign narrower
// than a right angle, GB italics narrow it further and lean its tip off the middle.
bool countersink_shape(const Part& p, const Digits& d, bool before_diameter) {
    if (!p.holes.empty() || p.r.height < 0.4 * d.height || aspect(p.r) < (before_diameter ? 1.0 : 1.4)) return false;
    const auto [top, top_mid] = p.span(0.0, 0.2);
    const auto [tip, tip_mid] = p.span(0.8, 1.0);
    return p.runs(0.0, 0.2) == 2 && top >= 0.85 && tip <= 0.35 &&
           std::abs(tip_mid - 0.5) <= (before_diameter ? 0.3 : 0.15);
}

// A bar over a stem or an arrow that points down to a narrow tip (↧): the depth. Fonts draw the
// arrow open or filled, at the foot of the stem or right below the bar, its tip often blunted where
// the shelf of a leader under the text was taken away; a T has no arrow, and an I or a 1 with
// serifs no tip.
bool depth_shape(const Part& p, const Digits& d) {
    if (!p.holes.empty() || p.r.height < 0.7 * d.height || p.r.width > 1.5 * p.r.height) return false;
    const auto [bar, bar_mid] = p.span(0.0, 0.12);
    if (p.runs(0.0, 0.12) != 1 || bar < 0.6) return false;
    double widest = 0, narrowest = 1;
    for (int k = 0; k < 12; ++k) {
        const double y0 = 0.3 + 0.05 * k;
        const double w = p.span(y0, y0 + 0.05).first;
        widest = std::max(widest, w);
        narrowest = std::min(narrowest, w);
    }
    const auto [tip, tip_mid] = p.span(1.0 - 2.0 / p.r.height, 1.0);  // its last two rows
    return widest >= 0.35 && narrowest <= 0.3 && tip <= 0.5 && tip <= 0.7 * widest && std::abs(tip_mid - 0.5) <= 0.2;
}

// The largest piece of a cell's ink once cut to the rows of the digits' height (a tenth of it
// above, a twentieth below), where the cut leaves one.
std::optional<Part> within_digits(const Part& all, const Digits& d, double h) {
    const int a = std::clamp(static_cast<int>(std::floor(d.top - 0.1 * d.height)) - all.r.y, 0, all.r.height);
    const int b = std::clamp(static_cast<int>(std::ceil(d.bottom + 0.05 * d.height)) - all.r.y, a, all.r.height);
    if (b - a < 3) return std::nullopt;
    std::vector<Part> in = parts_of(all.mask.rowRange(a, b).clone(), 4.0, std::max(4.0, 0.004 * h * h));
    if (in.empty()) return std::nullopt;
    Part p = std::move(in.front());
    p.r.x += all.r.x;
    p.r.y += all.r.y + a;
    for (cv::Rect& hole : p.holes) hole.x += all.r.x, hole.y += all.r.y + a;
    return p;
}

// The ink of a line's strip `across` times the line's height: its pieces, the cells of the
// characters in strip columns (neighbours meet halfway, the ends reach half a height out), and
// the digits' measures, taken from the digits other than those `skip` names (none measured:
// height 0).
struct Ink {
    std::vector<Part> parts;  // without the ruled lines
    std::vector<double> edge;
    Digits digits;
    cv::Mat raw, rules;  // all the ink, and the ruled lines taken out of it

    // The ink of cell k as it stands, ruled lines included, when such a line crosses the cell:
    // a ring that a leader line crossed has lost its holes where the line was taken out.
    std::optional<Part> crossed(std::size_t k, double h) const {
        const int c0 = std::clamp(static_cast<int>(std::floor(edge[k])), 0, raw.cols);
        const int c1 = std::clamp(static_cast<int>(std::ceil(edge[k + 1])), c0, raw.cols);
        if (c1 - c0 < 3 || cv::countNonZero(rules.colRange(c0, c1)) == 0) return std::nullopt;
        std::vector<Part> in = parts_of(raw.colRange(c0, c1).clone(), 4.0, std::max(4.0, 0.004 * h * h));
        if (in.empty()) return std::nullopt;
        return std::move(in.front());
    }

    // All the ink of strip columns [c0, c1) as one piece, with only the level ruled lines taken
    // out: the stem of a depth sign stands as high as a line and is taken for a ruled one.
    std::optional<Part> upright(double c0, double c1, double h) const {
        const int a = std::clamp(static_cast<int>(std::floor(c0)), 0, raw.cols);
        const int b = std::clamp(static_cast<int>(std::ceil(c1)), a, raw.cols);
        if (b - a < 3) return std::nullopt;
        // the level lines are found on the columns around, as far as such a line reaches
        const int hw = std::max(static_cast<int>(std::floor(1.2 * h)), 3);
        const int w0 = std::max(a - hw, 0), w1 = std::min(b + hw, raw.cols);
        cv::Mat level, ink;
        cv::morphologyEx(raw.colRange(w0, w1), level, cv::MORPH_OPEN,
                         cv::getStructuringElement(cv::MORPH_RECT, cv::Size(hw, 1)), {-1, -1}, 1, cv::BORDER_CONSTANT,
                         cv::Scalar(0));
        cv::dilate(level, level, cv::Mat::ones(3, 3, CV_8U));
        cv::subtract(raw.colRange(a, b), level.colRange(a - w0, b - w0), ink);
        const std::vector<Part> in = parts_of(ink, 4.0, std::max(4.0, 0.004 * h * h));
        return ink_in(in, 0, b - a);
    }

    // The own piece of the digit of entry e: the one of a digit's size whose middle is nearest
    // to where the recogniser read it.
    const Part* own(const Line& l, std::size_t e) const {
        const Part* best = nullptr;
        const double at = l.chars[e].offset + raw.cols / 2.0;
        for (const Part& p : parts)
            if (p.r.height >= 0.5 * digits.height &&
                (!best || std::abs(p.r.x + p.r.width / 2.0 - at) < std::abs(best->r.x + best->r.width / 2.0 - at)))
                best = &p;
        return best;
    }

    template <class Skip>
    Ink(const cv::Mat& img, const Line& l, const std::u32string& t, double across, Skip skip) {
        const double h = l.height;
        const cv::Mat strip = crop(img, l.center, l.u, l.length, across * h);
        // A ruled line that crossed the characters leaves gaps where it went: where ink stands
        // above and below the taken line, strokes are joined across it again.
        cv::Mat ink = ink_without_rules(strip, h, &rules), closed, back;
        const int gap = std::max(5, static_cast<int>(std::lround(0.2 * h)));
        cv::morphologyEx(ink, closed, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, gap)));
        cv::bitwise_and(closed, rules, back);
        cv::bitwise_or(ink, back, ink);
        parts = parts_of(ink, 4.0, std::max(4.0, 0.004 * h * h));
        cv::Mat grey;
        cv::cvtColor(strip, grey, cv::COLOR_RGB2GRAY);
        cv::threshold(grey, raw, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
        const std::size_t n = t.size();
        const double shift = strip.cols / 2.0;
        edge.resize(n + 1);
        edge[0] = l.chars[0].offset + shift - 0.5 * h;
        for (std::size_t k = 1; k < n; ++k) edge[k] = (l.chars[k - 1].offset + l.chars[k].offset) / 2 + shift;
        edge[n] = l.chars[n - 1].offset + shift + 0.5 * h;
        std::vector<double> tops, bottoms, heights;
        for (std::size_t k = 0; k < n; ++k) {
            if (!digit_like(t[k]) || skip(k)) continue;
            if (const Part* p = part_in(parts, edge[k], edge[k + 1])) {
                tops.push_back(p->r.y);
                bottoms.push_back(p->r.y + p->r.height);
                heights.push_back(p->r.height);
            }
        }
        if (!heights.empty())
            digits = {kv::stats::median(tops), kv::stats::median(bottoms), kv::stats::median(heights)};
    }
};

}  // namespace

std::vector<Line> sign_shapes(const cv::Mat& img, const std::vector<Line>& lines) {
    std::vector<Line> out = lines;
    for (Line& l : out) {
        const std::optional<std::u32string> entries = entry_text(l, 2);
        if (!entries) continue;
        const std::u32string& t = *entries;
        const std::size_t n = t.size();
        // where a sign may stand, and the sign: before a number, after one, between two
        const auto opens_number = [&](std::size_t k) { return k + 1 < n && (digit_like(t[k + 1]) || among(PHI_READS, t[k + 1])); };
        const auto after_digit = [&](std::size_t k) { return k > 0 && digit_like(t[k - 1]); };
        const auto free_before = [&](std::size_t k) {
            return k == 0 || !(digit_like(t[k - 1]) || t[k - 1] == U'.' || t[k - 1] == U',');
        };
        const auto ends_number = [&](std::size_t k) {
            return k + 1 == n || !(digit_like(t[k + 1]) || t[k + 1] == U'.' || t[k + 1] == U',');
        };
        std::vector<std::pair<std::size_t, const char*>> cands;
        for (std::size_t k = 0; k < n; ++k) {
            if (among(PHI_READS, t[k]) && k + 1 < n && digit_like(t[k + 1]) && free_before(k)) cands.push_back({k, "Ø"});
            else if (among(DEGREE_READS, t[k]) && after_digit(k) && ends_number(k)) cands.push_back({k, "°"});
            else if (among(COUNTERBORE_READS, t[k]) && opens_number(k) && free_before(k)) cands.push_back({k, "⌴"});
            else if (among(COUNTERSINK_READS, t[k]) && opens_number(k) && free_before(k)) cands.push_back({k, "⌵"});
            // a depth sign may be read as a 1 between the digits of two sizes
            if ((among(DEPTH_READS, t[k]) || t[k] == U'1') && k > 0 &&
                (after_digit(k) || t[k - 1] == U'H' || t[k - 1] == U'h') && k + 1 < n && digit_like(t[k + 1]))
                cands.push_back({k, "↧"});
        }
        // digits side by side, between which the recogniser may have left a sign out
        bool pairs = false;
        for (std::size_t k = 0; k + 1 < n && !pairs; ++k) pairs = digit_like(t[k]) && digit_like(t[k + 1]);
        if (cands.empty() && !pairs) continue;

        // The ink of the line's own strip for the signs within the digits' height, and of a strip
        // 1.4 times as high for the signs of a hole, which reach above and below the digits.
        std::optional<Ink> tight, tall;
        const auto ink_of = [&](std::optional<Ink>& ink, double across) -> const Ink* {
            if (!ink)
                ink = Ink(img, l, t, across, [&](std::size_t k) {
                    // a 1 that may be a depth sign is still measured: mostly it is a 1
                    return t[k] != U'1' &&
                           std::any_of(cands.begin(), cands.end(), [&](const auto& c) { return c.first == k; });
                });
            return ink->digits.height > 0 ? &*ink : nullptr;
        };

        std::string text = l.text;
        std::vector<LineChar> chars = l.chars;
        std::vector<std::string> notes;
        std::vector<bool> done(n, false);
        // the diameter and degree signs first: a countersink is told more readily before a diameter
        std::stable_partition(cands.begin(), cands.end(), [](const auto& c) {
            return std::string_view(c.second) == "Ø" || std::string_view(c.second) == "°";
        });
        const auto diameter_at = [&](std::size_t k) {
            return k < n && (t[k] == U'Ø' || t[k] == U'⌀' || (done[k] && chars[k].ch == "Ø"));
        };
        for (const auto& [k, sign] : cands) {
            if (done[k]) continue;
            const std::string_view s(sign);
            bool fits = false;
            if (s == "Ø" || s == "°") {
                // a ring, or a ring crossed by a stroke, is one piece; where the line's box is
                // tight round its digits, a 1 as high as the strip is taken for a ruled line, and
                // the digits are measured on the higher strip
                for (const double across : {1.0, 1.4}) {
                    const Ink* ink = ink_of(across == 1.0 ? tight : tall, across);
                    const Part* p = ink ? part_in(ink->parts, ink->edge[k], ink->edge[k + 1]) : nullptr;
                    fits = p && (s == "Ø" ? phi_shape(*p, ink->digits) || open_phi_shape(*p, ink->digits)
                                          : degree_shape(*p, ink->digits, digit_like(t[k])));
                    if (!fits && ink && s == "Ø")
                        if (const std::optional<Part> c = ink->crossed(k, l.height)) fits = phi_shape(*c, ink->digits);
                    if (fits) break;
                }
            } else {
                // the signs of a hole are read from all the ink of their cell
                const Ink* ink = ink_of(tall, 1.4);
                const std::optional<Part> all = ink ? ink_in(ink->parts, ink->edge[k], ink->edge[k + 1]) : std::nullopt;
                const auto shaped = [&](const Part& p) {
                    return s == "⌴"   ? counterbore_shape(p, ink->digits)
                           : s == "⌵" ? countersink_shape(p, ink->digits, diameter_at(k + 1))
                                      : depth_shape(p, ink->digits);
                };
                fits = all && shaped(*all);
                if (!fits && ink)
                    if (const auto kept = ink->upright(ink->edge[k], ink->edge[k + 1], l.height)) fits = shaped(*kept);
                // a countersink stands within the digits' height: a leader that meets the note's
                // shelf below it and touches the sign is no part of it
                if (!fits && all && s == "⌵")
                    if (const auto v = within_digits(*all, ink->digits, l.height)) fits = shaped(*v);
            }
            if (!fits) continue;
            done[k] = true;
            notes.push_back("「" + l.chars[k].ch + "」看字形是 " + sign + "，已按 " + sign + " 读");
            std::tie(text, chars) = swap(text, chars, k, sign);
        }
        // Ink of a character's size standing between the pieces of two digits, read as neither,
        // is a sign the recogniser left out: a depth sign where it draws one, put in its place;
        // else the digits around it are in doubt (18 and 11 read as 1811 mean another size).
        std::vector<std::pair<std::size_t, LineChar>> put;  // after entry k, the sign's entry
        std::vector<std::string> doubts;
        if (pairs)
            if (const Ink* ink = ink_of(tall, 1.4)) {
                const double dh = ink->digits.height, shift = ink->raw.cols / 2.0;
                for (std::size_t k = 0; k + 1 < n; ++k) {
                    if (!digit_like(t[k]) || !digit_like(t[k + 1]) || done[k] || done[k + 1]) continue;
                    const Part* a = ink->own(l, k);
                    const Part* b = ink->own(l, k + 1);
                    if (!a || !b || a == b) continue;
                    const double g0 = a->r.x + a->r.width + 1, g1 = b->r.x - 1;
                    if (g1 - g0 < 0.3 * dh) continue;
                    const std::optional<Part> gap = ink->upright(g0, g1, l.height);
                    if (!gap || gap->r.height < 0.6 * dh || gap->r.width < 0.15 * dh) continue;
                    const double mid = g0 + gap->r.x + gap->r.width / 2.0 - shift;
                    if (depth_shape(*gap, ink->digits)) {
                        put.push_back({k, LineChar{"↧", mid, static_cast<double>(gap->r.width),
                                                   std::min(l.chars[k].score, l.chars[k + 1].score)}});
                        notes.push_back("「" + l.chars[k].ch + "」和「" + l.chars[k + 1].ch +
                                        "」之间的 ↧ 没认出来，看字形补上");
                    } else {
                        doubts.push_back("「" + l.chars[k].ch + "」和「" + l.chars[k + 1].ch +
                                         "」之间还有个符号没认出来，数可能连错了");
                    }
                }
            }
        if (notes.empty() && doubts.empty()) continue;
        for (auto it = put.rbegin(); it != put.rend(); ++it)
            std::tie(text, chars) = insert_after(text, chars, it->first, it->second);
        l.text = std::move(text);
        l.chars = std::move(chars);
        l.fixes.insert(l.fixes.end(), notes.begin(), notes.end());
        if (!doubts.empty()) {
            const double cap =
                kv::config::number(kv::config::section(cfg(), "cross_check", "ocr"), "doubt_score", "ocr.cross_check");
            for (LineChar& c : l.chars) c.score = std::min(c.score, cap);
            doubts.insert(doubts.begin(), l.doubt);
            if (doubts.front().empty()) doubts.erase(doubts.begin());
            l.doubt = kv::text::join(doubts, "；");
        }
    }
    return out;
}

// ------------------------------------------------------------------------------------
// Decimal points
// ------------------------------------------------------------------------------------

namespace {

// The first and last strip columns of piece p's ink in strip rows [y0, y1), or none.
std::optional<std::pair<int, int>> columns_in(const Part& p, double y0, double y1) {
    const int a = std::clamp(static_cast<int>(std::floor(y0)) - p.r.y, 0, p.r.height);
    const int b = std::clamp(static_cast<int>(std::ceil(y1)) - p.r.y, a, p.r.height);
    int lo = p.r.width, hi = -1;
    for (int y = a; y < b; ++y)
        for (int x = 0; x < p.r.width; ++x)
            if (p.mask.at<uchar>(y, x)) lo = std::min(lo, x), hi = std::max(hi, x);
    if (hi < lo) return std::nullopt;
    return std::make_pair(p.r.x + lo, p.r.x + hi);
}

// The width of a piece's strokes: the median length of its level runs of ink.
double stroke_width(const Part& p) {
    std::vector<double> runs;
    for (int y = 0; y < p.r.height; ++y)
        for (int x = 0; x < p.r.width;) {
            if (!p.mask.at<uchar>(y, x)) {
                ++x;
                continue;
            }
            int e = x;
            while (e < p.r.width && p.mask.at<uchar>(y, e)) ++e;
            runs.push_back(e - x);
            x = e;
        }
    return runs.empty() ? 0.0 : kv::stats::median(runs);
}

// The blank between two digits' pieces along the digits' foot (their lowest third), where a
// decimal point stands: from the first digit's last ink there to the second's first; none where
// either holds no ink there.
std::optional<double> foot_gap(const Part& a, const Part& b, const Digits& d) {
    const auto ca = columns_in(a, d.bottom - 0.33 * d.height, d.bottom + 1);
    const auto cb = columns_in(b, d.bottom - 0.33 * d.height, d.bottom + 1);
    if (!ca || !cb) return std::nullopt;
    return cb->first - ca->second - 1.0;
}

// The room two digits' pieces take along the line: the step from the middle of one to the middle
// of the other. Drawing figures are set at one width, so in a number the step is the same from
// digit to digit, and a point between two of them makes that step longer by its own width.
double step(const Part& a, const Part& b) { return b.r.x + b.r.width / 2.0 - (a.r.x + a.r.width / 2.0); }

// The room the number's other digits keep, as the widest step and the widest foot gap of its
// other pairs of digits; none for a number of two digits.
struct Spacing {
    double step = 0, gap = 0;
};

// Whether piece p, between the whole digits a and b, is a typeset decimal point and not a speck
// or the end of a stroke: a compact solid blob about a stroke or two across (and small for the
// digits' height), its foot on the digits' line, clear of both digits and of any ruled line taken
// out of the strip, where the two digits stand further apart than the number's other digits by
// about its width; in a number of two digits, as far apart as figures with a point between them.
bool point_between(const Part& p, const Part& a, const Part& b, const Ink& ink, std::optional<Spacing> spacing) {
    const Digits& d = ink.digits;
    const double w = p.r.width, h = p.r.height;
    // both digits whole: a digit that a ruled line cut leaves bits of ink in the gap
    if (a.r.height < 0.8 * d.height || b.r.height < 0.8 * d.height) return false;
    // the thinner digit's strokes: a digit's bars make its level runs longer than its strokes
    const double stroke = std::max(std::min(stroke_width(a), stroke_width(b)), 1.0);
    if (!p.holes.empty() || std::max(w, h) > 0.3 * d.height ||
        std::min(w, h) < std::max(0.08 * d.height, 0.6 * stroke) || std::max(w, h) > 2.6 * stroke + 1)
        return false;
    if (w > 1.8 * h || h > 1.8 * w || p.pixels < 0.55 * w * h) return false;
    if (std::abs(p.r.y + h - d.bottom) > 0.15 * d.height) return false;
    // nothing of a ruled line next to it
    const int m = static_cast<int>(std::ceil(std::max(2.0, stroke)));
    const cv::Rect around = cv::Rect(p.r.x - m, p.r.y - m, p.r.width + 2 * m, p.r.height + 2 * m) &
                            cv::Rect(0, 0, ink.rules.cols, ink.rules.rows);
    if (around.area() > 0 && cv::countNonZero(ink.rules(around)) > 0) return false;
    // clear of both digits in its own rows
    const auto ca = columns_in(a, p.r.y - 1, p.r.y + h + 1);
    const auto cb = columns_in(b, p.r.y - 1, p.r.y + h + 1);
    const double clear = std::max(1.0, 0.5 * stroke);
    if ((ca && p.r.x - ca->second - 1 < clear) || (cb && cb->first - (p.r.x + w) < clear)) return false;
    const std::optional<double> gap = foot_gap(a, b, d);
    if (!gap) return false;
    if (spacing) return *gap >= spacing->gap + 0.8 * w && step(a, b) >= spacing->step + 0.8 * w;
    return *gap >= std::max(w + 2 * std::max(clear, stroke), 0.45 * d.height) && step(a, b) >= 1.2 * d.height;
}

}  // namespace

std::vector<Line> decimal_points(const cv::Mat& img, const std::vector<Line>& lines) {
    std::vector<Line> out = lines;
    for (Line& l : out) {
        const std::optional<std::u32string> entries = entry_text(l, 2);
        if (!entries) continue;
        const std::u32string& t = *entries;
        const std::size_t n = t.size();
        const auto point = [](char32_t c) { return c == U'.' || c == U','; };
        // the numbers of the line without a point, as their first and last entries
        std::vector<std::pair<std::size_t, std::size_t>> numbers;
        for (std::size_t k = 0; k < n;) {
            if (!digit_like(t[k]) && !point(t[k])) {
                ++k;
                continue;
            }
            std::size_t e = k;
            bool pointed = false;
            for (; e < n && (digit_like(t[e]) || point(t[e])); ++e)
                if (point(t[e])) pointed = true;
            if (!pointed && e - k >= 2) numbers.push_back({k, e - 1});
            k = e;
        }
        if (numbers.empty()) continue;
        const Ink ink(img, l, t, 1.4, [](std::size_t) { return false; });
        if (ink.digits.height <= 0) continue;
        const double shift = ink.raw.cols / 2.0;
        std::vector<std::pair<std::size_t, LineChar>> put;  // after entry k, the point's entry
        std::vector<std::string> notes;
        for (const auto& [first, last] : numbers) {
            // each gap's two digits, as their own pieces
            std::vector<std::pair<const Part*, const Part*>> pairs;
            for (std::size_t k = first; k < last; ++k) pairs.push_back({ink.own(l, k), ink.own(l, k + 1)});
            // a number takes a point where one small piece alone stands on its digits' line
            // between two of them, and that piece is a typeset point
            std::optional<std::pair<std::size_t, const Part*>> found;
            bool several = false;
            for (std::size_t g = 0; g < pairs.size() && !several; ++g) {
                const auto [a, b] = pairs[g];
                if (!a || !b || a == b) continue;
                const double x0 = a->r.x + a->r.width / 2.0, x1 = b->r.x + b->r.width / 2.0;
                for (const Part& p : ink.parts) {
                    const double mid = p.r.x + p.r.width / 2.0;
                    if (&p == a || &p == b || mid <= x0 || mid >= x1 || p.r.height > 0.5 * ink.digits.height ||
                        std::abs(p.r.y + p.r.height - ink.digits.bottom) > 0.15 * ink.digits.height)
                        continue;
                    several = several || found.has_value();
                    found = std::make_pair(first + g, &p);
                }
            }
            if (!found || several) continue;
            const auto [k, dot] = *found;
            const auto [a, b] = pairs[k - first];
            std::optional<Spacing> spacing;
            for (std::size_t g = 0; g < pairs.size(); ++g) {
                const auto [c, e] = pairs[g];
                if (first + g == k || !c || !e || c == e) continue;
                const std::optional<double> other = foot_gap(*c, *e, ink.digits);
                if (!other) continue;
                if (!spacing) spacing = Spacing{};
                spacing->gap = std::max(spacing->gap, *other);
                spacing->step = std::max(spacing->step, step(*c, *e));
            }
            if (!point_between(*dot, *a, *b, ink, spacing)) continue;
            put.push_back({k, LineChar{".", dot->r.x + dot->r.width / 2.0 - shift, static_cast<double>(dot->r.width),
                                       std::min(l.chars[k].score, l.chars[k + 1].score)}});
            notes.push_back("「" + l.chars[k].ch + "」和「" + l.chars[k + 1].ch + "」之间的小数点没认出来，看墨迹补上");
        }
        if (put.empty()) continue;
        std::string text = l.text;
        std::vector<LineChar> chars = l.chars;
        for (auto it = put.rbegin(); it != put.rend(); ++it)
            std::tie(text, chars) = insert_after(text, chars, it->first, it->second);
        l.text = std::move(text);
        l.chars = std::move(chars);
        l.fixes.insert(l.fixes.end(), notes.begin(), notes.end());
    }
    return out;
}

// ------------------------------------------------------------------------------------
// Limits written one above the other
// ------------------------------------------------------------------------------------

namespace {

// A strip of the picture `rows` [r0, r1) by `cols` [c0, c1) of a line's strip `across` heights
// high, as a line of its own read as `read`.
Line part_line(const Line& l, double across, double c0, double c1, double r0, double r1, const StripRead& read) {
    const double sc = (c0 + c1) / 2 - l.length / 2, sr = (r0 + r1) / 2 - across * l.height / 2;
    const double nx = -l.u.second, ny = l.u.first;
    Line p;
    p.text = kv::text::strip(read.text);
    p.score = read.score;
    p.angle = l.angle;
    p.u = l.u;
    p.center = {l.center.first + sc * l.u.first + sr * nx, l.center.second + sc * l.u.second + sr * ny};
    p.length = c1 - c0;
    p.height = r1 - r0;
    for (const LineChar& ch : read.chars)
        if (!kv::text::isspace_all(ch.ch)) p.chars.push_back({ch.ch, (ch.offset - 0.5) * p.length, ch.width * p.length, ch.score});
    p.fixes = l.fixes;
    return p;
}

// Whether a piece is a round bracket, opening when `opening`: narrow, and bowed, its middle
// rows standing out of the line between its ends towards the side it opens from (measured from
// that line, so that slanted lettering bows as much as upright).
bool bracket_shape(const Part& p, bool opening) {
    if (p.r.width > 0.6 * p.r.height) return false;
    const double top = p.span(0.0, 0.15).second, mid = p.span(0.4, 0.6).second, bottom = p.span(0.85, 1.0).second;
    const double bow = ((top + bottom) / 2 - mid) * p.r.width * (opening ? 1 : -1);
    return bow >= 0.06 * p.r.height;
}

// The round brackets that close a strip's pieces round a pair of limits: the last piece, a
// closing bracket, and the nearest opening one before it of about its height, with pieces
// between them. Null when the strip ends otherwise.
std::optional<std::pair<const Part*, const Part*>> bracketed_pair(const std::vector<const Part*>& parts) {
    const Part* close = nullptr;
    for (const Part* p : parts)
        if (!close || p->r.x + p->r.width > close->r.x + close->r.width) close = p;
    if (!close || !bracket_shape(*close, false)) return std::nullopt;
    const Part* open = nullptr;
    for (const Part* p : parts)
        if (p != close && p->r.x + p->r.width <= close->r.x &&
            std::abs(p->r.height - close->r.height) <= 0.2 * close->r.height && bracket_shape(*p, true) &&
            (!open || p->r.x > open->r.x))
            open = p;
    if (!open) return std::nullopt;
    const bool between = std::any_of(parts.begin(), parts.end(), [&](const Part* p) {
        return p->r.x >= open->r.x + open->r.width && p->r.x + p->r.width <= close->r.x;
    });
    if (!between) return std::nullopt;
    return std::make_pair(open, close);
}

// A limit ends in a digit: a point read after its last one, where the limit's own ink ends
// (`ink_end` along the line from its middle, for letters `h` high), is no decimal point but the
// end of a line of the drawing running past the limit, and is taken out. A point with ink after
// it stays: digits after it were not read.
void without_end_point(Line& l, double ink_end, double h) {
    if (l.chars.size() < 2 || (l.chars.back().ch != "." && l.chars.back().ch != ",")) return;
    const std::string& before = l.chars[l.chars.size() - 2].ch;
    if (before.size() != 1 || before[0] < '0' || before[0] > '9') return;
    if (l.chars.back().offset < ink_end - 0.3 * h) return;
    const std::string end = l.chars.back().ch;
    l.chars.pop_back();
    const std::size_t at = l.text.rfind(end);
    if (at != std::string::npos) l.text = kv::text::strip(l.text.erase(at, end.size()));
    l.fixes.push_back("偏差「" + l.text + end + "」末尾的「" + end + "」后面没有数字，不是小数点，已去掉");
}

// Puts a line whose digits after its number stand in smaller ink in doubt: they may be limits
// read as part of the number.
void doubt_glued_limits(Line& l) {
    const double cap =
        kv::config::number(kv::config::section(cfg(), "cross_check", "ocr"), "doubt_score", "ocr.cross_check");
    for (LineChar& c : l.chars) c.score = std::min(c.score, cap);
    const std::string note = "数后面有小一号的数字（上下偏差？），可能和数连在一起认了";
    l.doubt = l.doubt.empty() ? note : l.doubt + "；" + note;
}

// The pieces of a strip with those that come apart when their strokes are thinned by a pixel
// taken as the characters that touched: a piece of the number's height after another one that
// parts into pieces no higher than three quarters of it, or into one of its height followed by
// such pieces (a limit touching the number's last digit, or the two limits touching each other).
std::vector<Part> touching_apart(const std::vector<Part>& parts, double h) {
    const double speck = 4.0, min_hole = std::max(4.0, 0.004 * h * h);
    double big = 0, first = 1e9;
    for (const Part& p : parts) big = std::max<double>(big, p.r.height);
    for (const Part& p : parts)
        if (p.r.height >= 0.8 * big) first = std::min<double>(first, p.r.x);
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
    std::vector<Part> out;
    for (const Part& p : parts) {
        if (p.r.height < 0.8 * big) {
            out.push_back(p);
            continue;
        }
        cv::Mat thin;
        cv::erode(p.mask, thin, cross);
        std::vector<Part> cores = parts_of(thin, speck, 0.0);
        std::vector<Part> split;
        for (const Part& c : cores) {
            // each core grown back within the piece's own ink
            cv::Mat m = cv::Mat::zeros(p.mask.size(), CV_8U);
            c.mask.copyTo(m(c.r), c.mask);
            cv::dilate(m, m, cross);
            cv::bitwise_and(m, p.mask, m);
            std::vector<Part> grown = parts_of(m, speck, min_hole);
            if (grown.empty()) continue;
            Part g = std::move(grown.front());
            g.r.x += p.r.x, g.r.y += p.r.y;
            for (cv::Rect& hole : g.holes) hole.x += p.r.x, hole.y += p.r.y;
            if (g.r.height >= 0.15 * h) split.push_back(std::move(g));
        }
        std::sort(split.begin(), split.end(), [](const Part& a, const Part& b) { return a.r.x < b.r.x; });
        const auto limit_size = [&](const Part& q) { return q.r.height <= 0.75 * p.r.height; };
        const bool parts_ok =
            split.size() >= 2 &&
            ((split.front().r.height >= 0.8 * p.r.height &&
              std::all_of(split.begin() + 1, split.end(), limit_size)) ||
             (p.r.x > first && std::all_of(split.begin(), split.end(), limit_size)));
        if (!parts_ok) {
            out.push_back(p);
            continue;
        }
        out.insert(out.end(), std::make_move_iterator(split.begin()), std::make_move_iterator(split.end()));
    }
    return out;
}

// Whether a reading is a limit read whole: a sign and digits, their decimals with them, or a bare
// zero ("+0.", "-" or "0." are limits read in part).
bool whole_limit(const std::string& text) {
    static const kv::Regex re(R"(^(?:[+\-±−]\d+(?:[.,]\d+)?|0(?:[.,]0+)?)$)");
    return re.search(text).has_value();
}

// Whether a reading starts with the number read again on its own, a diameter sign read as either
// character that stands for one.
bool starts_with_number(const std::string& reading, const std::string& number) {
    std::u32string r = kv::text::to_u32(canon(reading)), n = kv::text::to_u32(canon(number));
    const auto diameter = [](char32_t c) { return c == U'Ø' || among(PHI_READS, c); };
    if (!r.empty() && !n.empty() && diameter(r[0]) && diameter(n[0])) r.erase(0, 1), n.erase(0, 1);
    return !n.empty() && r.starts_with(n);
}

// The strip of a line with stacked limits is this many times the line's height.
constexpr double STACK_ACROSS = 1.3;

// A row of the limits: its extent along and across the line's strip.
struct Row {
    double x0 = 1e9, x1 = -1, y0 = 1e9, y1 = -1;
    void add(const cv::Rect& r) {
        x0 = std::min<double>(x0, r.x), x1 = std::max<double>(x1, r.x + r.width);
        y0 = std::min<double>(y0, r.y), y1 = std::max<double>(y1, r.y + r.height);
    }
    bool empty() const { return x1 < 0; }
};

// Where a line's strip parts into its number and the two rows of its limits.
struct Split {
    std::size_t line = 0;
    Line at;  // the line as its strip was measured (turned where the number's ink ran aslant)
    double main_end = 0;
    Row up, low;
    double limits_from = 0, limits_to = 1e9;  // between the brackets round the limits
    bool again = false;                       // found on a second look (turned, or touching pieces apart)
    // in the line's strip, the ink that the number's strip and each row's leave out
    std::array<cv::Mat, 3> others;
};

// The line turned by `slope` across its strip (the strip's rows going down by `slope` pixels a
// pixel along).
Line turned(const Line& l, double slope) {
    const Vec2 n{-l.u.second, l.u.first};
    const double x = l.u.first + slope * n.first, y = l.u.second + slope * n.second, len = std::hypot(x, y);
    Line t = l;
    t.u = {x / len, y / len};
    t.angle = angle_of(t.u);
    return t;
}

// How the ink of line `l` (its entries `t`) parts into a number and two rows of limits after it,
// with `glued` set where digits of its reading after the number stand in ink of a limit's size.
// A box taken round the number and the raised limits after it runs aslant of the letters; where
// the first look finds no rows, the strip is measured again along the line through the middles of
// the number's pieces.
std::optional<Split> split_of(const cv::Mat& img, const Line& l, const std::u32string& t, bool& glued) {
    std::optional<Split> found;
    std::optional<double> slope;
    const auto measure = [&](const Line& at, bool apart) {
        const Ink ink(img, at, t, STACK_ACROSS, [](std::size_t) { return false; });
        const std::vector<Part> pieces = apart ? touching_apart(ink.parts, at.height) : ink.parts;
        std::vector<const Part*> parts;
        for (const Part& p : pieces)
            if (p.r.height >= 0.15 * at.height) parts.push_back(&p);  // not specks and decimal points
        // limits between round brackets, taller than the number: the brackets are no part of
        // either row, and the limits are read between them
        const auto brackets = bracketed_pair(parts);
        if (brackets)
            std::erase_if(parts, [&](const Part* p) { return p == brackets->first || p == brackets->second; });
        double big = 0;
        for (const Part* p : parts) big = std::max<double>(big, p->r.height);
        if (big < 0.4 * at.height) return;
        // the number: the full-height pieces, from the strip's start; the limits: the pieces after
        // it, none over three quarters of its height, in a row above its middle and one below
        double main_end = -1, top = 1e9, bottom = -1;
        std::vector<double> mids;
        std::vector<const Part*> number;
        for (const Part* p : parts)
            if (p->r.height >= 0.8 * big) {
                main_end = std::max<double>(main_end, p->r.x + p->r.width);
                mids.push_back(p->r.y + p->r.height / 2.0);
                top = std::min<double>(top, p->r.y), bottom = std::max<double>(bottom, p->r.y + p->r.height);
                number.push_back(p);
            }
        if (main_end < 0) return;
        const double mid = kv::stats::median(mids);
        if (!slope) {
            // Limits written small after the number and read into it as its digits ('Ø420.039'
            // for Ø42 +0.039/0): a piece after the number's full-height pieces, of a limit's size,
            // in a cell read as a digit.
            for (const Part* p : parts) {
                if (p->r.x + p->r.width <= main_end + 0.05 * big || p->r.height < 0.45 * big ||
                    p->r.height > 0.75 * big)
                    continue;
                const double c = p->r.x + p->r.width / 2.0;
                for (std::size_t k = 0; k < t.size(); ++k)
                    if (ink.edge[k] <= c && c < ink.edge[k + 1] && t[k] >= U'0' && t[k] <= U'9') glued = true;
            }
            // the slope of the middles of the number's pieces, where two or more stand apart (their
            // middles spread by more than 0.3 of their height)
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (const Part* p : number) {
                const double x = p->r.x + p->r.width / 2.0, y = p->r.y + p->r.height / 2.0;
                sx += x, sy += y, sxx += x * x, sxy += x * y;
            }
            const double k = static_cast<double>(number.size()), spread = k * sxx - sx * sx;
            slope = number.size() >= 2 && spread > k * k * 0.09 * big * big ? (k * sxy - sx * sy) / spread : 0.0;
        }
        bool ok = true;
        Row up, low;
        std::vector<int> row_of(pieces.size(), 0);  // 1 the upper row, 2 the lower one
        for (std::size_t j = 0; j < pieces.size(); ++j) {
            const Part& p = pieces[j];
            const double m = p.r.y + p.r.height / 2.0;
            if (brackets && (&p == brackets->first || &p == brackets->second)) continue;
            // what stands clear of the number's height is no part of it (an arrowhead)
            if (p.r.x + p.r.width <= main_end + 0.05 * big || m < top || m > bottom) continue;
            // a minus sign or a point only widens the row it stands in
            const bool small = p.r.height < 0.15 * at.height;
            if (!small && (p.r.height > 0.75 * big || p.r.x < main_end - 0.1 * big)) {
                ok = false;
                break;
            }
            if (m < mid - 0.12 * big)
                up.add(p.r), row_of[j] = 1;
            else if (m > mid + 0.12 * big)
                low.add(p.r), row_of[j] = 2;
            else if (!small) {
                ok = false;
                break;
            }
        }
        // both rows, side by side with each other, the upper one above the lower (limits that
        // touched overlap a little more)
        if (!ok || up.empty() || low.empty() || up.y1 > low.y0 + (apart ? 0.25 : 0.15) * big ||
            std::abs(up.x0 - low.x0) > 1.2 * big)
            return;
        Split sp{0, at, main_end, up, low};
        if (brackets) {
            if (brackets->first->r.x < main_end) return;
            sp.limits_from = brackets->first->r.x + brackets->first->r.width;
            sp.limits_to = brackets->second->r.x;
        }
        // What each strip read again leaves out: the number's the limits, a row's the number
        // and the other row (the specks and points among them stay), each a pixel wider.
        for (cv::Mat& m : sp.others) m = cv::Mat::zeros(ink.raw.size(), CV_8U);
        for (std::size_t j = 0; j < pieces.size(); ++j) {
            const Part& p = pieces[j];
            const bool small = p.r.height < 0.15 * at.height;
            for (int r = 0; r < 3; ++r)
                if (r == 0 ? row_of[j] != 0 : row_of[j] == 3 - r || (row_of[j] == 0 && !small))
                    sp.others[static_cast<std::size_t>(r)](p.r).setTo(255, p.mask);
        }
        for (cv::Mat& m : sp.others) cv::dilate(m, m, cv::Mat::ones(3, 3, CV_8U));
        found = std::move(sp);
    };
    measure(l, false);
    if (found || !glued) return found;
    // a tilt of more than about 2°, and not one of a line drawn across the letters
    const Line at = slope && std::abs(*slope) > 0.035 && std::abs(*slope) < 0.3 ? turned(l, *slope) : l;
    if (at.u != l.u) measure(at, false);
    // limits written close enough to touch the number or each other
    if (!found) measure(at, true);
    if (found) found->again = true;
    return found;
}

}  // namespace

std::vector<Line> stacked_limits(const cv::Mat& img, const std::vector<Line>& lines) {
    static const kv::Regex digit(R"(\d)");
    const double min_score = kv::config::number(cfg(), "min_text_score", "ocr");
    std::vector<Split> splits;
    // lines whose digits after the number are read from ink of a smaller size
    std::vector<bool> glued(lines.size(), false);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        const std::optional<std::u32string> entries = entry_text(l, 2);
        if (!entries || !digit.search(l.text)) continue;
        const std::u32string& t = *entries;
        if (std::any_of(t.begin(), t.end(), [](char32_t c) { return kv::text::is_cjk(c); })) continue;
        bool g = false;
        std::optional<Split> sp = split_of(img, l, t, g);
        glued[i] = g;
        if (!sp) continue;
        sp->line = i;
        splits.push_back(std::move(*sp));
    }
    if (splits.empty() && std::find(glued.begin(), glued.end(), true) == glued.end()) return lines;

    // the number and the two limits read again, each on its own strip
    std::vector<cv::Mat> strips;
    std::vector<std::array<double, 4>> boxes;  // c0, c1, r0, r1 in the line's strip
    for (const Split& sp : splits) {
        const Line& l = sp.at;
        const double rows = STACK_ACROSS * l.height;
        const auto row_box = [&](const Row& r) {
            // a row running to the strip's end was cut off by its box: half a height more; limits
            // found on a second look stand close to the number, and their box takes in none of it
            const double pad = 0.15 * (r.y1 - r.y0), more = r.x1 >= l.length - 2 ? 0.5 * l.height : 0.0;
            const double from = sp.again ? std::max(sp.limits_from, std::min(r.x0, sp.main_end)) : sp.limits_from;
            return std::array<double, 4>{std::max(r.x0 - 2 * pad, from),
                                         std::min(r.x1 + 2 * pad + more, sp.limits_to), r.y0 - pad, r.y1 + pad};
        };
        const std::array<std::array<double, 4>, 3> three{
            std::array<double, 4>{0, sp.main_end + 0.1 * l.height, 0, rows}, row_box(sp.up), row_box(sp.low)};
        for (std::size_t j = 0; j < 3; ++j) {
            const auto& b = three[j];
            const double sc = (b[0] + b[1]) / 2 - l.length / 2, sr = (b[2] + b[3]) / 2 - rows / 2;
            const Vec2 c{l.center.first + sc * l.u.first - sr * l.u.second, l.center.second + sc * l.u.second + sr * l.u.first};
            cv::Mat strip = crop(img, c, l.u, b[1] - b[0], b[3] - b[2]);
            // limits found on a second look stand close to the number or touch it: each strip is
            // read without the ink of the others
            if (sp.again) {
                const cv::Mat& leave = sp.others[j];
                const int ox = static_cast<int>(std::lround(sc + leave.cols / 2.0 - strip.cols / 2.0));
                const int oy = static_cast<int>(std::lround(sr + leave.rows / 2.0 - strip.rows / 2.0));
                const cv::Rect in = cv::Rect(ox, oy, strip.cols, strip.rows) & cv::Rect(0, 0, leave.cols, leave.rows);
                cv::Mat out = cv::Mat::zeros(strip.size(), CV_8U);
                if (in.area() > 0) leave(in).copyTo(out(in - cv::Point(ox, oy)));
                strip.setTo(cv::Scalar::all(255), out);
            }
            strips.push_back(strip);
            boxes.push_back(b);
        }
    }
    const std::vector<StripRead> reads = recognize(strips);
    std::vector<std::vector<Line>> parts_of_line(lines.size());
    for (std::size_t k = 0; k < splits.size() && 3 * k + 2 < reads.size(); ++k) {
        const Line& l = splits[k].at;
        std::vector<Line> three;
        for (std::size_t j = 0; j < 3; ++j) {
            const StripRead& r = reads[3 * k + j];
            const auto& b = boxes[3 * k + j];
            if (!(r.score >= min_score) || !digit.search(r.text)) break;
            three.push_back(part_line(l, STACK_ACROSS, b[0], b[1], b[2], b[3], r));
            if (j > 0) {
                const Row& row = j == 1 ? splits[k].up : splits[k].low;
                without_end_point(three.back(), row.x1 - (b[0] + b[1]) / 2, row.y1 - row.y0);
                // the limits' letter size is that of their row's ink, which stands close to the
                // number's and the other row's
                if (splits[k].again) three.back().em = (row.y1 - row.y0) / CAP_SHARE;
            }
        }
        if (three.size() != 3) continue;
        // A reading that took the limits in as digits, cut on a second look, is cut only where
        // the pieces bear it out: the number read again is what the reading starts with, and
        // each limit reads as one.
        const std::size_t i = splits[k].line;
        const auto limit = [&](const Line& p) { return whole_limit(no_spaces(p.text)); };
        if (splits[k].again &&
            (!starts_with_number(lines[i].text, three[0].text) || !limit(three[1]) || !limit(three[2])))
            continue;
        parts_of_line[i] = std::move(three);
    }
    std::vector<Line> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!parts_of_line[i].empty()) {
            out.insert(out.end(), parts_of_line[i].begin(), parts_of_line[i].end());
            continue;
        }
        out.push_back(lines[i]);
        if (glued[i]) doubt_glued_limits(out.back());
    }
    return out;
}

std::vector<Line> limit_rows(const cv::Mat& img, const std::vector<Line>& lines) {
    static const kv::Regex number(R"(^[+\-±−]?\d+(?:[.,]\d*)?$|^[+\-±−]?[.,]\d+$)");
    const auto& c = cfg();
    const double min_score = kv::config::number(c, "min_text_score", "ocr");
    const double single_min = kv::config::number(c, "single_char_min_score", "ocr");
    // a row of ink across the strip: its extent, and its tallest piece
    struct Band {
        double x0 = 1e9, x1 = -1, y0 = 1e9, y1 = -1, tallest = 0;
    };
    struct Frame {
        Vec2 u;
        double length, height;  // the box's extent along and across u
        Band up, low;
    };
    struct Split {
        std::size_t line;
        std::vector<Frame> frames;
    };
    std::vector<Split> splits;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        const std::string t = no_spaces(kv::text::strip(l.text));
        if (kv::text::length(t) > 8 || !number.search(t) || !(l.height > 0) || !(l.length > 0)) continue;
        // A box about as high as long may have been read a quarter turn round.
        std::vector<Frame> frames{{l.u, l.length, l.height, {}, {}}};
        if (l.length < 1.5 * l.height) {
            frames.push_back({{-l.u.second, l.u.first}, l.height, l.length, {}, {}});
            frames.push_back({{l.u.second, -l.u.first}, l.height, l.length, {}, {}});
        }
        Split sp{i, {}};
        for (Frame& f : frames) {
            // The rows, told by the pieces of ink whose heights overlap: exactly two, each
            // between a quarter and two thirds of the box high, starting level with each other.
            const cv::Mat strip = crop(img, l.center, f.u, f.length, f.height);
            const double row = f.height / 2;
            const std::vector<Part> parts =
                parts_of(ink_without_rules(strip, row), 4.0, std::max(4.0, 0.004 * row * row));
            std::vector<Band> bands;
            std::vector<const Part*> by_top;
            for (const Part& p : parts) by_top.push_back(&p);
            std::stable_sort(by_top.begin(), by_top.end(),
                             [](const Part* a, const Part* b) { return a->r.y < b->r.y; });
            for (const Part* p : by_top) {
                if (bands.empty() || p->r.y >= bands.back().y1) bands.emplace_back();
                Band& b = bands.back();
                b.x0 = std::min<double>(b.x0, p->r.x), b.x1 = std::max<double>(b.x1, p->r.x + p->r.width);
                b.y0 = std::min<double>(b.y0, p->r.y), b.y1 = std::max<double>(b.y1, p->r.y + p->r.height);
                b.tallest = std::max<double>(b.tallest, p->r.height);
            }
            if (bands.size() != 2) continue;
            const Band &up = bands[0], &low = bands[1];
            const auto fits = [&](const Band& b) {
                const double h = b.y1 - b.y0;
                return h >= 0.25 * f.height && h <= 0.67 * f.height && b.tallest >= 0.6 * h;
            };
            if (!fits(up) || !fits(low) || std::abs(up.x0 - low.x0) > std::max(up.y1 - up.y0, low.y1 - low.y0))
                continue;
            f.up = up, f.low = low;
            sp.frames.push_back(f);
        }
        if (!sp.frames.empty()) splits.push_back(std::move(sp));
    }
    if (splits.empty()) return lines;

    // Each row read again on its own strip; a frame whose two rows both read as limits splits the
    // line, where it is the only such frame.
    std::vector<cv::Mat> strips;
    const auto row_box = [](const Frame& f, const Band& b) {
        const double pad = 0.15 * (b.y1 - b.y0);
        return std::array<double, 4>{std::max(b.x0 - 2 * pad, 0.0), std::min(b.x1 + 2 * pad, f.length),
                                     std::max(b.y0 - pad, 0.0), std::min(b.y1 + pad, f.height)};
    };
    const auto at = [](const Line& l, const Frame& f, const std::array<double, 4>& b) {
        const double sc = (b[0] + b[1]) / 2 - f.length / 2, sr = (b[2] + b[3]) / 2 - f.height / 2;
        return Vec2{l.center.first + sc * f.u.first - sr * f.u.second,
                    l.center.second + sc * f.u.second + sr * f.u.first};
    };
    for (const Split& sp : splits)
        for (const Frame& f : sp.frames)
            for (const Band* b : {&f.up, &f.low}) {
                const auto box = row_box(f, *b);
                strips.push_back(crop(img, at(lines[sp.line], f, box), f.u, box[1] - box[0], box[3] - box[2]));
            }
    const std::vector<StripRead> reads = recognize(strips);
    std::vector<std::vector<Line>> rows_of(lines.size());
    std::size_t k = 0;
    for (const Split& sp : splits) {
        const Line& l = lines[sp.line];
        std::vector<Line> found;
        int taken = 0;
        for (const Frame& f : sp.frames) {
            std::vector<Line> two;
            for (const Band* b : {&f.up, &f.low}) {
                if (k >= reads.size()) break;
                const StripRead& r = reads[k++];
                const std::string text = no_spaces(kv::text::strip(r.text));
                const double need = kv::text::length(text) == 1 ? single_min : min_score;
                if (!(r.score >= need) || !whole_limit(kv::text::halfwidth(text))) continue;
                const auto box = row_box(f, *b);
                Line p;
                p.text = kv::text::strip(r.text);
                p.score = r.score;
                p.u = f.u;
                p.angle = angle_of(f.u);
                p.center = at(l, f, box);
                p.length = box[1] - box[0];
                p.height = box[3] - box[2];
                for (const LineChar& ch : r.chars)
                    if (!kv::text::isspace_all(ch.ch))
                        p.chars.push_back({ch.ch, (ch.offset - 0.5) * p.length, ch.width * p.length, ch.score});
                p.fixes = l.fixes;
                two.push_back(std::move(p));
            }
            if (two.size() == 2) ++taken, found = std::move(two);
        }
        if (taken == 1) rows_of[sp.line] = std::move(found);
    }
    std::vector<Line> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (rows_of[i].empty()) out.push_back(lines[i]);
        else out.insert(out.end(), rows_of[i].begin(), rows_of[i].end());
    }
    return out;
}

// ------------------------------------------------------------------------------------
// Lines of the drawing read as characters
// ------------------------------------------------------------------------------------

std::vector<Line> ruled_reads(const cv::Mat& img, const std::vector<Line>& lines) {
    constexpr std::u32string_view STROKES = U"[]|Il()";
    std::vector<Line> out = lines;
    for (Line& l : out) {
        const std::optional<std::u32string> entries = entry_text(l, 2);
        if (!entries) continue;
        const std::u32string& t = *entries;
        const std::size_t n = t.size();
        const bool first = among(STROKES, t[0]) && (digit_like(t[1]) || t[1] == U'Ø');
        const bool last = among(STROKES, t[n - 1]) && digit_like(t[n - 2]);
        if (!first && !last) continue;
        // a strip higher than the letters, so that a line running past them is taken for a line
        const Ink ink(img, l, t, 1.3, [](std::size_t) { return false; });
        if (!(ink.digits.height > 0)) continue;
        // the cell holds nothing but a ruled line: no piece of ink of a character's size is left
        // there once the lines are taken out
        const auto only_rule = [&](std::size_t k) {
            for (const Part& p : ink.parts) {
                const double m = p.r.x + p.r.width / 2.0;
                if (m >= ink.edge[k] && m < ink.edge[k + 1] && p.r.height >= 0.3 * ink.digits.height) return false;
            }
            const int c0 = std::clamp(static_cast<int>(std::floor(ink.edge[k])), 0, ink.rules.cols);
            const int c1 = std::clamp(static_cast<int>(std::ceil(ink.edge[k + 1])), c0, ink.rules.cols);
            return c1 > c0 && cv::countNonZero(ink.rules.colRange(c0, c1)) > 0;
        };
        std::vector<std::size_t> gone;
        if (first && only_rule(0)) gone.push_back(0);
        if (last && n > 2 && only_rule(n - 1)) gone.push_back(n - 1);
        if (gone.empty()) continue;
        std::u32string text = kv::text::to_u32(l.text), kept;
        std::size_t k = 0;
        for (char32_t c : text) {
            if (!kv::text::py_isspace(c) && std::find(gone.begin(), gone.end(), k++) != gone.end()) continue;
            kept += c;
        }
        for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
            l.fixes.push_back("「" + l.chars[*it].ch + "」是图上的线，不是字，已去掉");
            l.chars.erase(l.chars.begin() + static_cast<std::ptrdiff_t>(*it));
        }
        l.text = kv::text::strip(kv::text::from_u32(kept));
    }
    return out;
}

// ------------------------------------------------------------------------------------
// Letter size
// ------------------------------------------------------------------------------------

std::vector<Line> letter_sizes(const cv::Mat& img, const std::vector<Line>& lines) {
    std::vector<Line> out = lines;
    for (Line& l : out) {
        const std::optional<std::u32string> entries = entry_text(l, 1);
        if (!entries || l.em > 0) continue;
        const std::u32string& t = *entries;
        const auto cap = [](char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z'); };
        if (std::none_of(t.begin(), t.end(), [&](char32_t c) { return cap(c) || kv::text::is_cjk(c); })) continue;
        const Ink ink(img, l, t, 1.3, [](std::size_t) { return false; });
        std::vector<double> caps, cjk;
        for (std::size_t k = 0; k < t.size(); ++k) {
            if (cap(t[k])) {
                if (const Part* p = part_in(ink.parts, ink.edge[k], ink.edge[k + 1])) caps.push_back(p->r.height);
            } else if (kv::text::is_cjk(t[k])) {
                if (const auto all = ink_in(ink.parts, ink.edge[k], ink.edge[k + 1])) cjk.push_back(all->r.height);
            }
        }
        const double em = !caps.empty() ? kv::stats::median(caps) / CAP_SHARE
                          : !cjk.empty() ? kv::stats::median(cjk) / CJK_SHARE
                                         : 0.0;
        // a measure far from the strip's height is a piece of something else
        if (em >= 0.35 * l.height && em <= 1.6 * l.height) l.em = em;
    }
    return out;
}

// ------------------------------------------------------------------------------------
// Fit codes of two letters
// ------------------------------------------------------------------------------------

namespace {

// Whether a tolerance grade ("9", "11") is one of the fit tables' (config/fits.json).
bool known_grade(const std::u32string& grade) {
    return kv::config::section(kv::config::load("fits"), "it", "fits").contains(kv::text::from_u32(grade));
}

// Which case a letter's ink stands in beside the line's digits: a j with its dot, an s a letter's
// height short of the digits, is small; a J without a dot whose top is level with the digits' (its
// tail may reach below their line), an S as high as the digits, is a capital; none when the ink
// says neither.
std::optional<bool> capital_j(const std::vector<Part>& parts, double c0, double c1, const Digits& d) {
    const Part* stem = part_in(parts, c0, c1);
    if (!stem) return std::nullopt;
    for (const Part& p : parts) {
        const double m = p.r.x + p.r.width / 2.0;
        if (&p != stem && m >= c0 && m < c1 && p.r.height < 0.4 * d.height &&
            p.r.y + p.r.height <= stem->r.y + 0.1 * d.height)
            return false;
    }
    if (std::abs(stem->r.y - d.top) <= 0.12 * d.height && stem->r.height >= 0.85 * d.height) return true;
    return std::nullopt;
}

std::optional<bool> capital_s(const std::vector<Part>& parts, double c0, double c1, const Digits& d) {
    const Part* p = part_in(parts, c0, c1);
    if (!p || std::abs(p->r.y + p->r.height - d.bottom) > 0.15 * d.height) return std::nullopt;
    if (p->r.height >= 0.88 * d.height) return true;
    if (p->r.height <= 0.8 * d.height) return false;
    return std::nullopt;
}

}  // namespace

std::vector<Line> fit_codes(const cv::Mat& img, const std::vector<Line>& lines) {
    std::vector<Line> out = lines;
    for (Line& l : out) {
        const std::optional<std::u32string> entries = entry_text(l, 4);
        if (!entries) continue;
        const std::u32string& t = *entries;
        const std::size_t n = t.size();
        // after a size's last digit: a j, its second letter read in the other case or as a 5,
        // and a grade of the tables
        std::optional<std::size_t> at;
        for (std::size_t k = 1; k + 2 < n && !at; ++k) {
            if (!digit_like(t[k - 1]) || (t[k] != U'j' && t[k] != U'J')) continue;
            const char32_t second = t[k + 1];
            if (second != U's' && second != U'S' && second != U'5') continue;
            if (second != U'5' && (t[k] == U'j') == (second == U's')) continue;  // JS and js read as they are
            std::size_t e = k + 2;
            while (e < n && digit_like(t[e])) ++e;
            if (e - (k + 2) < 1 || e - (k + 2) > 2 || (e < n && (t[e] == U'.' || t[e] == U','))) continue;
            if (known_grade(t.substr(k + 2, e - k - 2))) at = k;
        }
        if (!at) continue;
        const std::size_t k = *at;
        const Ink ink(img, l, t, 1.4, [&](std::size_t e) { return e == k + 1; });
        std::optional<bool> j, s;
        if (ink.digits.height > 0) {
            j = capital_j(ink.parts, ink.edge[k], ink.edge[k + 1], ink.digits);
            s = capital_s(ink.parts, ink.edge[k + 1], ink.edge[k + 2], ink.digits);
        }
        // the letters' ink agreeing on one case settles it; one that says nothing, two that
        // disagree, or a 5 in the place of the S leave the code in doubt
        const bool capital = s.value_or(j.value_or(t[k + 1] == U'S' || t[k + 1] == U'5'));
        const bool sure = j && s && *j == *s && t[k + 1] != U'5';
        const std::string code = capital ? "JS" : "js";
        const std::string read = l.chars[k].ch + l.chars[k + 1].ch;
        const double cap =
            kv::config::number(kv::config::section(cfg(), "cross_check", "ocr"), "doubt_score", "ocr.cross_check");
        const std::optional<double> score = sure ? std::nullopt : std::optional<double>(cap);
        std::tie(l.text, l.chars) = swap(l.text, l.chars, k, code.substr(0, 1), score);
        std::tie(l.text, l.chars) = swap(l.text, l.chars, k + 1, code.substr(1, 1), score);
        if (sure) {
            l.fixes.push_back("配合代号「" + read + "」看字形是 " + code + "，已按 " + code + " 读");
        } else {
            const std::string doubt = "配合代号「" + read + "」按 " + code + " 读，大小写或字母拿不准，请核对";
            l.doubt = l.doubt.empty() ? doubt : l.doubt + "；" + doubt;
        }
    }
    return out;
}

// ------------------------------------------------------------------------------------
// Frames of geometric tolerances
// ------------------------------------------------------------------------------------

// Whether two pieces stand side by side with a gap between them in every row they share: the
// columns either inks in a row do not meet (slanted strokes drawn close together have boxes
// that overlap, but their ink does not).
bool side_by_side(const Part& a, const Part& b) {
    const Part& l = a.r.x <= b.r.x ? a : b;
    const Part& r = &l == &a ? b : a;
    const int y0 = std::max(l.r.y, r.r.y), y1 = std::min(l.r.y + l.r.height, r.r.y + r.r.height);
    int shared = 0;
    for (int y = y0; y < y1; ++y) {
        int l_right = -1, r_left = std::numeric_limits<int>::max();
        for (int x = 0; x < l.r.width; ++x)
            if (l.mask.at<uchar>(y - l.r.y, x)) l_right = std::max(l_right, l.r.x + x);
        for (int x = 0; x < r.r.width; ++x)
            if (r.mask.at<uchar>(y - r.r.y, x)) {
                r_left = r.r.x + x;
                break;
            }
        if (l_right < 0 || r_left == std::numeric_limits<int>::max()) continue;
        if (r_left <= l_right + 1) return false;
        ++shared;
    }
    return shared > 0;
}

std::string cell_symbol(const cv::Mat& ink) {
    const double area = static_cast<double>(ink.rows) * ink.cols;
    const std::vector<Part> parts = parts_of(ink, std::max(4.0, 0.004 * area), std::max(3.0, 0.003 * area));
    if (parts.empty() || parts.size() > 3) return "";
    const Part& a = parts[0];
    const double cell_h = ink.rows;
    if (a.r.height < 0.2 * cell_h && a.r.width < 0.2 * cell_h) return "";

    if (parts.size() == 1 && a.holes.size() >= 3 && roundish(a.r, 0.7)) return "⌖";
    if (parts.size() == 2 && a.holes.size() == 1 && parts[1].holes.size() == 1 && inside(parts[1].r, a.holes[0]) &&
        a.r.width >= 1.3 * parts[1].r.width && roundish(a.r) && roundish(parts[1].r))
        return "◎";
    if (a.holes.size() == 1) {
        const cv::Rect& hole = a.holes[0];
        // a ring, alone: roundness
        if (parts.size() == 1 && roundish(a.r) && roundish(hole) && hole.width >= 0.55 * a.r.width) return "○";
        // a ring with a slanted stroke beside it on either side, joined to it or not: cylindricity
        if (roundish(hole) && hole.width >= 0.3 * cell_h) {
            double left = hole.x, right = hole.x + hole.width;
            for (const Part& p : parts) left = std::min<double>(left, p.r.x), right = std::max<double>(right, p.r.x + p.r.width);
            const bool slants = std::all_of(parts.begin() + 1, parts.end(), [](const Part& p) {
                return p.holes.empty() && p.elong >= 3 && !level(p, 20) && std::abs(p.angle - 90) >= 8;
            });
            if (slants && hole.x - left >= 0.4 * hole.width && right - (hole.x + hole.width) >= 0.4 * hole.width &&
                (parts.size() == 1 || parts.size() == 3))
                return "⌭";
        }
        // a flat parallelogram: flatness
        if (parts.size() == 1 && aspect(a.r) >= 1.5 && aspect(hole) >= 1.5) {
            const auto [top, top_mid] = a.span(0.0, 0.2);
            const auto [bottom, bottom_mid] = a.span(0.8, 1.0);
            if (top >= 0.5 && bottom >= 0.5 && top_mid > bottom_mid + 0.05) return "⏥";
        }
        return "";
    }
    if (std::any_of(parts.begin(), parts.end(), [](const Part& p) { return !p.holes.empty(); })) return "";

    if (parts.size() == 2) {
        const Part& b = parts[1];
        const double dx = std::abs(mid(a.r).x - mid(b.r).x);
        if (a.elong >= 3 && b.elong >= 3 && upright_ish(a) && upright_ish(b) && std::abs(a.angle - b.angle) <= 12 &&
            std::min(a.r.height, b.r.height) >= 0.7 * std::max(a.r.height, b.r.height) &&
            dx >= 0.1 * a.r.height &&
            ((a.r & b.r).area() < 0.3 * std::min(a.r.area(), b.r.area()) || side_by_side(a, b)) &&
            a.r.height >= 0.4 * cell_h)
            return "∥";
        return "";
    }
    if (parts.size() == 3) {
        std::vector<const Part*> l{&parts[0], &parts[1], &parts[2]};
        if (!std::all_of(l.begin(), l.end(), [](const Part* p) { return level(*p) && aspect(p->r) >= 3; })) return "";
        std::sort(l.begin(), l.end(), [](const Part* p, const Part* q) { return p->r.y < q->r.y; });
        const double cx = mid(l[1]->r).x, w = l[1]->r.width;
        const double up = mid(l[1]->r).y - mid(l[0]->r).y, down = mid(l[2]->r).y - mid(l[1]->r).y;
        if (std::abs(mid(l[0]->r).x - cx) <= 0.2 * w && std::abs(mid(l[2]->r).x - cx) <= 0.2 * w && up > 0 &&
            down > 0 && std::abs(up - down) <= 0.35 * std::max(up, down) &&
            w >= 1.2 * std::max(l[0]->r.width, l[2]->r.width))
            return "⌯";
        return "";
    }
    // one piece without a hole
    if (level(a, 6) && aspect(a.r) >= 4) return "⏤";
    if (aspect(a.r) < 0.5 || aspect(a.r) > 2.0) return "";
    // a base line: the bottom rows inked in one run across most of the width
    const auto [bottom_extent, bottom_mid] = a.span(0.8, 1.0);
    const double bottom = a.runs(0.8, 1.0) == 1 ? bottom_extent : 0.0;
    const auto [upper, upper_mid] = a.span(0.0, 0.5);
    // an upright standing on the middle of a base line: perpendicularity
    if (bottom >= 0.75 && upper <= 0.35 && std::abs(upper_mid - 0.5) <= 0.15) return "⊥";
    // a base line with a stroke rising from its left end: angularity
    const auto [top, top_mid] = a.span(0.0, 0.2);
    const auto [left_col, left_mid] = a.span_x(0.0, 0.2);
    if (bottom >= 0.75 && top <= 0.4 && top_mid >= 0.6 && left_col <= 0.4 && left_mid >= 0.6) return "∠";
    // two strokes rising from the ends of a base line: total runout
    if (bottom >= 0.6 && a.runs(0.0, 0.3) == 2) return "⌰";
    // a stroke rising to the right with its head at the top right: circular runout
    const auto [right_col, right_mid] = a.span_x(0.8, 1.0);
    if (a.angle >= 25 && a.angle <= 65 && a.elong >= 1.8 && bottom_extent <= 0.5 && bottom_mid <= 0.4 && top_mid >= 0.55 &&
        right_mid <= 0.45 && left_mid >= 0.55)
        return "↗";
    return "";
}

std::vector<Line> frame_symbols(const cv::Mat& img, const std::vector<Line>& lines) {
    static const kv::Regex value(R"(0[.,]\d)");
    std::vector<Line> out = lines;
    std::vector<bool> drop(out.size(), false);
    for (std::size_t i = 0; i < out.size(); ++i) {
        Line& l = out[i];
        if (drop[i] || l.chars.empty() || blank_before(l).empty()) continue;
        std::u32string t;
        for (const LineChar& c : l.chars) t += kv::text::to_u32(kv::text::halfwidth(c.ch)).front();
        const auto m = value.search(kv::text::from_u32(t));
        if (!m) continue;
        std::size_t first = kv::text::cp_index(kv::text::from_u32(t), static_cast<std::size_t>(m->start(0)));
        if (first > 0 && (t[first - 1] == U'Ø' || t[first - 1] == U'⌀')) --first;

        // A strip from four and a half heights before the line (a symbol cell and the value's
        // diameter sign) to half a height past it, 2.6 heights across.
        const double h = l.height;
        const double s0 = -l.length / 2 - 4.5 * h, s1 = l.length / 2 + 0.5 * h;
        const Vec2 c{l.center.first + l.u.first * (s0 + s1) / 2, l.center.second + l.u.second * (s0 + s1) / 2};
        const cv::Mat strip = crop(img, c, l.u, s1 - s0, 2.6 * h);
        cv::Mat grey, ink, hor, ver;
        cv::cvtColor(strip, grey, cv::COLOR_RGB2GRAY);
        cv::threshold(grey, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
        const int mid_row = strip.rows / 2;
        const auto column = [&](double s) { return s - s0; };

        // The frame's top and bottom lines: rows of long level ink nearest the line, either side.
        // (thickened by a row first, so that a line drawn with a slight tilt stays one run)
        cv::Mat thick;
        cv::dilate(ink, thick, cv::Mat::ones(3, 1, CV_8U));
        cv::morphologyEx(thick, hor, cv::MORPH_OPEN,
                         cv::getStructuringElement(cv::MORPH_RECT, cv::Size(std::max(static_cast<int>(1.2 * h), 3), 1)));
        const int value_col = static_cast<int>(column(l.chars[first].offset));
        // The share of columns [x0, x1) ruled within two rows of row y (a line drawn with a
        // slight tilt against the strip wanders by a row or two).
        const auto cover = [&](int y, int x0, int x1, int rows = 2) {
            x0 = std::max(x0, 0), x1 = std::min(x1, strip.cols);
            if (x1 <= x0) return 0.0;
            cv::Mat band;
            cv::reduce(hor.rowRange(std::max(y - rows, 0), std::min(y + rows + 1, strip.rows)).colRange(x0, x1), band,
                       0, cv::REDUCE_MAX);
            return cv::countNonZero(band) / static_cast<double>(x1 - x0);
        };
        // the row is ruled over the value's start and a little before it
        const auto lined = [&](int y) { return cover(y, value_col - static_cast<int>(0.3 * h), value_col + 1, 0) >= 0.8; };
        int top = -1, bottom = -1;
        for (int y = mid_row - static_cast<int>(0.3 * h); y >= std::max(0, mid_row - static_cast<int>(1.25 * h)); --y)
            if (lined(y)) {
                top = y;
                break;
            }
        for (int y = mid_row + static_cast<int>(0.3 * h); y < std::min(strip.rows, mid_row + static_cast<int>(1.25 * h)); ++y)
            if (lined(y)) {
                bottom = y;
                break;
            }
        if (top < 0 || bottom < 0) continue;
        const double fh = bottom - top;
        if (fh < 0.6 * h || fh > 2.4 * h) continue;

        // Walls: columns ruled from the top line to the bottom line.
        cv::dilate(ink, thick, cv::Mat::ones(1, 3, CV_8U));
        cv::morphologyEx(thick, ver, cv::MORPH_OPEN,
                         cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, std::max(static_cast<int>(0.7 * fh), 3))));
        std::vector<std::pair<int, int>> walls;
        for (int x = 0; x < strip.cols; ++x) {
            const int n = cv::countNonZero(ver.col(x).rowRange(top, bottom + 1));
            if (n < 0.95 * fh) continue;  // a wall runs the frame's full height, a symbol's stroke less
            if (!walls.empty() && walls.back().second >= x - 1)
                walls.back().second = x;
            else
                walls.push_back({x, x});
        }
        // the wall in front of the value, and the one before it
        int front = -1;
        for (std::size_t w = 0; w < walls.size(); ++w)
            if (walls[w].second <= value_col - 0.1 * h) front = static_cast<int>(w);
        if (front < 1) continue;
        // the cell's left wall: the first at least 0.6 frame heights before the front wall (the
        // strokes of a symbol such as ∥ may run the cell's height as well)
        const auto [f0, f1] = walls[static_cast<std::size_t>(front)];
        int back = front - 1;
        while (back > 0 && f0 - walls[static_cast<std::size_t>(back)].second < 0.6 * fh) --back;
        const int l1 = walls[static_cast<std::size_t>(back)].second;
        const double cell_w = f0 - l1;
        if (cell_w < 0.6 * fh || cell_w > 1.8 * fh) continue;
        if (cover(top, l1, f0) < 0.8 || cover(bottom, l1, f0) < 0.8) continue;

        // The cell's drawing, inside its lines and clear of them by the rows they wander.
        const auto ruled_row = [&](int y) { return cv::countNonZero(hor.row(y).colRange(l1, f0)) > 0; };
        int it = top, ib = bottom;
        while (it < ib && ruled_row(it)) ++it;
        while (ib > it && ruled_row(ib)) --ib;
        const cv::Rect inner(l1 + 2, it + 2, f0 - l1 - 3, ib - it - 3);
        if (inner.width < 4 || inner.height < 4) continue;
        const std::string sym = cell_symbol(ink(inner));
        if (sym.empty()) continue;

        // The characters read in the cell and on its front wall (the wall read as a stroke or a
        // bracket, as where a leader's shelf runs on along the frame's top) give way to the
        // symbol; one character between the wall and the value is the value's diameter sign.
        const double front_s = (f0 + f1) / 2.0 + s0 + 0.5;
        std::vector<bool> gone(l.chars.size(), false);
        for (std::size_t k = 0; k < first; ++k)
            gone[k] = l.chars[k].offset < front_s - 0.1 * h ||
                      (l.chars[k].offset < front_s + 0.3 * h &&
                       std::u32string_view(U"|丨[]「」").find(t[k]) != std::u32string_view::npos);
        std::size_t between = 0;
        for (std::size_t k = 0; k < first; ++k) between += !gone[k];
        std::vector<std::string> notes{"框格里的符号按图形读作「" + sym + "」"};
        // Nothing read between the wall and the value: a ring crossed by a stroke there, about as
        // tall as the value's first digit, is the value's diameter sign that the recogniser left out.
        std::optional<LineChar> phi;
        if (between == 0 && digit_like(t[first])) {
            const int x0 = f1 + 2, x1 = std::min(strip.cols, value_col + static_cast<int>(0.5 * h));
            if (x1 - x0 > 4 && ib - it > 4) {
                const cv::Rect box(x0, it + 1, x1 - x0, ib - it - 1);
                const std::vector<Part> parts = parts_of(ink(box).clone(), 4.0, std::max(4.0, 0.004 * h * h));
                const Part* digit = part_in(parts, value_col - x0 - 0.25 * h, value_col - x0 + 0.25 * h);
                const Part* ring = part_in(parts, 0, value_col - x0 - 0.25 * h);
                if (digit && ring && phi_shape(*ring, Digits{0, 0, static_cast<double>(digit->r.height)})) {
                    phi = LineChar{"Ø", x0 + ring->r.x + ring->r.width / 2.0 + s0, static_cast<double>(ring->r.width), 0.5};
                    notes.push_back("公差值前的圈没认出来，看字形是 Ø，已补上");
                }
            }
        }
        std::vector<LineChar> kept_chars;
        std::u32string text = kv::text::to_u32(l.text), rest;
        std::size_t k = 0;
        for (char32_t ch : text) {
            if (kv::text::py_isspace(ch)) {
                if (!rest.empty()) rest += ch;
                continue;
            }
            const std::size_t at = k++;
            if (at < gone.size() && gone[at]) continue;
            if (phi && at == first) {
                rest += U'Ø';
                kept_chars.push_back(*phi);
            }
            LineChar lc = l.chars[at];
            if (at + 1 == first && between == 1 && first > 0 && std::u32string_view(U"0OoQD").find(t[at]) != std::u32string_view::npos) {
                notes.push_back("公差值前的「" + lc.ch + "」按 Ø 读");
                lc.ch = "Ø";
                ch = U'Ø';
            }
            rest += ch;
            kept_chars.push_back(std::move(lc));
        }
        if (between > 1) continue;  // more than a sign between wall and value: not a frame read here
        const double cell_s = (l1 + f0) / 2.0 + s0 + 0.5;
        std::vector<LineChar> chars{{sym, cell_s, cell_w, 0.5}};
        chars.insert(chars.end(), kept_chars.begin(), kept_chars.end());
        l.text = sym + " " + kv::text::rstrip(kv::text::from_u32(rest));
        l.chars = std::move(chars);
        l.fixes.insert(l.fixes.end(), notes.begin(), notes.end());

        // Other lines read inside the cell are misreadings of the symbol.
        const Vec2 cc{l.center.first + l.u.first * cell_s, l.center.second + l.u.second * cell_s};
        for (std::size_t j = 0; j < out.size(); ++j) {
            if (j == i || kv::text::length(no_spaces(out[j].text)) > 3) continue;
            const double dx = out[j].center.first - cc.first, dy = out[j].center.second - cc.second;
            const double along = dx * l.u.first + dy * l.u.second, across = -dx * l.u.second + dy * l.u.first;
            if (std::abs(along) <= cell_w / 2 && std::abs(across) <= fh / 2) drop[j] = true;
        }
    }
    std::vector<Line> kept;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (!drop[i]) kept.push_back(std::move(out[i]));
    return kept;
}

}  // namespace kv::ocr::detail
