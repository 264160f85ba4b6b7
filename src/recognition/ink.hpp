// Text recognition: the ink measures that the steps reading signs by the shape of their ink
// share: what the recogniser reads for each sign, the characters a line's entries stand for, the
// pieces of ink in a character's cell, what the line's digits measure and the ink of a line's
// strip. The pieces of ink themselves (Part, parts_of) are declared in recognition_internal.hpp;
// both are defined in ink.cpp.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "recognition/recognition_internal.hpp"
#include "util/stats.hpp"
#include "util/text.hpp"

namespace kv::ocr::detail {

// Digits and capitals stand about 0.72 of their letter size high, Chinese characters about 0.92.
constexpr double CAP_SHARE = 0.72;
constexpr double CJK_SHARE = 0.92;

inline double aspect(const cv::Rect& r) { return static_cast<double>(r.width) / std::max(r.height, 1); }

// What the recogniser reads for a diameter sign, for a degree sign after a number, and for the
// counterbore, countersink and depth signs of a hole.
constexpr std::u32string_view PHI_READS = U"0OoQDpθΘΦφ⌀∅ø中$⓪①②③④⑤⑥⑦⑧⑨";
constexpr std::u32string_view DEGREE_READS = U"%9o0O*º˚∘";
constexpr std::u32string_view COUNTERBORE_READS = U"LUu⊔凵山[";
constexpr std::u32string_view COUNTERSINK_READS = U"vV∨";
constexpr std::u32string_view DEPTH_READS = U"ITl|丁↓Vv";
// The marks that may stand right after the digits of an angle's minutes or seconds.
constexpr std::u32string_view MARK_AFTER = U"°'\"′″";

inline bool digit_like(char32_t c) { return kv::text::py_isdigit(c); }
inline bool among(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

// The line's characters one per entry, full-width ones as ASCII, when there are at least `least`
// entries and they stand one for one for the text's characters other than blanks; else none.
std::optional<std::u32string> entry_text(const Line& l, std::size_t least);

// The lines with `step(line, entries)` run on each whose entries (entry_text) number at least
// `least`; the others as they came.
template <class Step>
std::vector<Line> each_with_entries(const std::vector<Line>& lines, std::size_t least, Step step) {
    std::vector<Line> out = lines;
    for (Line& l : out)
        if (const std::optional<std::u32string> entries = entry_text(l, least)) step(l, *entries);
    return out;
}

// The text and characters with `c` put in after entry k (a blank after that entry stays after
// the new one).
std::pair<std::string, std::vector<LineChar>> insert_after(const std::string& text, const std::vector<LineChar>& chars,
                                                           std::size_t k, const LineChar& c);
// The same with each of `put` put in after its entry, the last first, so that the entries before
// it keep their places.
std::pair<std::string, std::vector<LineChar>> insert_after(const std::string& text, const std::vector<LineChar>& chars,
                                                           const std::vector<std::pair<std::size_t, LineChar>>& put);

// The score that the characters of a line in doubt are capped at (config/ocr.json).
double doubt_score();

// The picture point at column `c`, row `r` (pixels from the top-left corner) of line l's strip
// `across` times its height high.
Vec2 strip_point(const Line& l, double across, double c, double r);
// A strip of the picture `rows` [r0, r1) by `cols` [c0, c1) of a line's strip `across` heights
// high, as a line of its own read as `read`.
Line part_line(const Line& l, double across, double c0, double c1, double r0, double r1, const StripRead& read);

// The piece of ink that stands for the character whose cell spans columns [c0, c1): the largest
// piece whose middle lies in the cell.
const Part* part_in(const std::vector<Part>& parts, double c0, double c1);

// All the ink whose pieces have their middle in columns [c0, c1), as one piece: a sign drawn with
// thin strokes may come apart into a few.
std::optional<Part> ink_in(const std::vector<Part>& parts, double c0, double c1);

// What the digits of the line measure: the middle of their tops, bottoms and heights.
struct Digits {
    double top = 0, bottom = 0, height = 0;
};

// A ring crossed by a stroke: two holes beside each other or split on a slant, not stacked one
// above the other as in an 8 or a B, in a piece about as tall as the digits and not narrow like
// a 0.
bool phi_shape(const Part& p, const Digits& d);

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

}  // namespace kv::ocr::detail
