// Text recognition: the characteristic symbols of tolerance frames, read from the ink of the
// symbol cell, and the diameter sign before a frame's value.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "recognition/ink.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::ocr::detail {

namespace {

bool level(const Part& p, double tol = 10) { return p.angle <= tol || p.angle >= 180 - tol; }
bool upright_ish(const Part& p) { return p.angle >= 45 && p.angle <= 135; }
bool roundish(const cv::Rect& r, double lo = 0.75) { return aspect(r) >= lo && aspect(r) <= 1 / lo; }
cv::Point2d mid(const cv::Rect& r) { return {r.x + r.width / 2.0, r.y + r.height / 2.0}; }
bool inside(const cv::Rect& in, const cv::Rect& out) { return (in & out) == in; }

// Where a single stroke rising from a piece's base line would meet its bottom row (a fraction of
// the width) and how far it leans (columns over rows, positive to the right going up), from the
// middles of its ink in the upper rows; none where those rows hold more than one stroke.
std::optional<std::pair<double, double>> stem_foot(const Part& p) {
    const int w = p.r.width, h = p.r.height, rows = static_cast<int>(0.6 * h);
    double n = 0, sy = 0, sx = 0, syy = 0, sxy = 0;
    for (int y = 0; y < rows; ++y) {
        int x0 = -1, x1 = -1;
        for (int x = 0; x < w; ++x)
            if (p.mask.at<uchar>(y, x)) {
                if (x0 < 0) x0 = x;
                x1 = x;
            }
        if (x0 < 0) continue;
        if (x1 - x0 > 0.35 * w) return std::nullopt;
        const double m = (x0 + x1) / 2.0;
        n += 1, sy += y, sx += m, syy += static_cast<double>(y) * y, sxy += y * m;
    }
    if (n < 0.3 * h) return std::nullopt;
    const double var = syy - sy * sy / n;
    const double slope = var > 0 ? (sxy - sx * sy / n) / var : 0.0;  // columns per row going down
    const double foot = (sx / n + slope * (h - 1 - sy / n)) / std::max(w - 1, 1);
    return std::pair{foot, -slope};
}

}  // namespace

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
    const double upper = a.span(0.0, 0.5).first;
    // a stroke standing on the middle of a base line, upright or leaning as italics draw it:
    // perpendicularity
    if (bottom >= 0.75 && upper <= 0.35) {
        const std::optional<std::pair<double, double>> stem = stem_foot(a);
        if (stem && std::abs(stem->first - 0.5) <= 0.15 && std::abs(stem->second) <= 0.5) return "⊥";
    }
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
        std::vector<std::string> notes;
        if (sym.empty()) {
            // A cell whose drawing is none the ink tells: letters or digits read in it are a
            // misreading of its symbol (a total runout read as Z, a 2 that would make the value
            // a size), and the value goes on as a frame's whose symbol is unknown. A symbol the
            // recogniser read there itself stays.
            std::string cell_read;
            for (std::size_t k = 0; k < first; ++k)
                if (l.chars[k].offset < front_s - 0.1 * h) cell_read += kv::text::from_u32(std::u32string(1, t[k]));
            const bool misread = !cell_read.empty() && std::all_of(cell_read.begin(), cell_read.end(), [](char ch) {
                return static_cast<unsigned char>(ch) < 0x80 && std::isalnum(static_cast<unsigned char>(ch));
            });
            if (!misread) continue;
            notes.push_back("框格里的符号看不出是哪一个，读到的「" + cell_read + "」不算");
        } else {
            notes.push_back("框格里的符号按图形读作「" + sym + "」");
        }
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
        if (sym.empty()) {
            // no character carries the note of a symbol put in: the line's doubt says it, and
            // every character of the frame is in doubt with it
            for (LineChar& lc : kept_chars) lc.score = std::min(lc.score, 0.5);
            for (const std::string& n : notes) l.doubt += (l.doubt.empty() ? "" : "；") + n;
            l.text = kv::text::rstrip(kv::text::from_u32(rest));
            l.chars = std::move(kept_chars);
            continue;
        }
        l.fixes.insert(l.fixes.end(), notes.begin(), notes.end());
        std::vector<LineChar> chars{{sym, cell_s, cell_w, 0.5}};
        chars.insert(chars.end(), kept_chars.begin(), kept_chars.end());
        l.text = sym + " " + kv::text::rstrip(kv::text::from_u32(rest));
        l.chars = std::move(chars);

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
