// Text recognition: decimal points that the recogniser left out of a number, read from the ink.
#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>

#include "recognition/ink.hpp"
#include "util/stats.hpp"
#include "util/text.hpp"

namespace kv::ocr::detail {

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
    return each_with_entries(lines, 2, [&](Line& l, const std::u32string& t) {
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
        if (numbers.empty()) return;
        const Ink ink(img, l, t, 1.4, [](std::size_t) { return false; });
        if (ink.digits.height <= 0) return;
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
        if (put.empty()) return;
        std::tie(l.text, l.chars) = insert_after(l.text, l.chars, put);
        l.fixes.insert(l.fixes.end(), notes.begin(), notes.end());
    });
}

}  // namespace kv::ocr::detail
