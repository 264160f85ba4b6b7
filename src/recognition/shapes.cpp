// Text recognition: signs read by the shape of their ink. The recogniser's key list has no
// diameter sign, no degree sign of its own and none of the characteristic or hole symbols, so
// it reads them as "0", "9", "L", ">" or nothing. Where a character stands in a sign's place and
// its ink draws that sign, the sign takes its place and the line's notes say so; a drawing that
// is none known here leaves the reading as it was.
//
// This file settles the signs inside a line (Ø, °, ⌴, ⌵, ↧). The other readings settled by
// the ink have a file each: decimal points (points.cpp), limits cut from their number
// (limits.cpp), rows of limits (rows.cpp), ruled lines read as characters (ruled.cpp), letter
// sizes (sizes.cpp), fit codes (fit_codes.cpp) and the symbols of tolerance frames (frames.cpp);
// the ink measures they share are in ink.hpp.
#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>

#include "recognition/ink.hpp"
#include "util/text.hpp"

namespace kv::ocr::detail {

namespace {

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

// A ring crossed by a stroke that stands smaller than the digits, as Song and sans CJK faces
// draw the diameter sign: two holes side by side in a piece at least half the digits' height,
// its foot on their line and its top below theirs.
bool small_phi_shape(const Part& p, const Digits& d) {
    if (p.holes.size() < 2 || p.r.height < 0.45 * d.height || p.r.height >= 0.75 * d.height) return false;
    const cv::Rect& a = p.holes[0];
    const cv::Rect& b = p.holes[1];
    const int overlap = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return overlap >= 0.3 * std::min(a.height, b.height) && p.r.width >= 0.7 * p.r.height &&
           std::abs(p.r.y + p.r.height - d.bottom) <= 0.25 * d.height && p.r.y > d.top;
}

// A closed ring that stands on the digits' line but clearly smaller than them: no digit of the
// number.
bool small_ring(const Part& p, const Digits& d) {
    return !p.holes.empty() && p.r.height >= 0.35 * d.height && p.r.height < 0.8 * d.height &&
           std::abs(p.r.y + p.r.height - d.bottom) <= 0.25 * d.height;
}

// A minute or second mark: a short stroke, no ring, standing from about the digits' tops down to
// no lower than their middle.
bool prime_shape(const Part& p, const Digits& d) {
    return p.holes.empty() && p.r.height >= 0.2 * d.height && p.r.height <= 0.6 * d.height &&
           p.r.width <= 0.45 * d.height && p.r.y <= d.top + 0.15 * d.height &&
           p.r.y + p.r.height <= d.top + 0.65 * d.height;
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

}  // namespace

std::vector<Line> sign_shapes(const cv::Mat& img, const std::vector<Line>& lines) {
    return each_with_entries(lines, 2, [&](Line& l, const std::u32string& t) {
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
            // a small diameter sign at the front of a number may be read as a 9 as well
            if ((among(PHI_READS, t[k]) || t[k] == U'9') && k + 1 < n && digit_like(t[k + 1]) && free_before(k))
                cands.push_back({k, "Ø"});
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
        // the last digits of a number after a degree sign, after which a minute or second mark
        // may have been left out (once a degree sign stands, a 0 or a 9 ending a number is taken for
        // the digit it reads as, the last of the minutes or seconds)
        std::vector<std::size_t> after_degree;
        for (std::size_t k = 0, degrees = 0; k < n; ++k) {
            if (t[k] == U'°' || (among(DEGREE_READS, t[k]) && after_digit(k) && ends_number(k) &&
                                 (degrees == 0 || !digit_like(t[k]))))
                ++degrees;
            else if (degrees > 0 && digit_like(t[k]) && (k + 1 == n || !(digit_like(t[k + 1]) || among(MARK_AFTER, t[k + 1]))))
                after_degree.push_back(k);
        }
        if (cands.empty() && !pairs && after_degree.empty()) return;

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
        std::optional<std::size_t> small_front;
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
                    fits = p && (s == "Ø" ? phi_shape(*p, ink->digits) || open_phi_shape(*p, ink->digits) ||
                                                small_phi_shape(*p, ink->digits)
                                          : degree_shape(*p, ink->digits, digit_like(t[k])));
                    // a closed ring smaller than the digits at the front of a number, that is no
                    // diameter sign by its shape, is no digit of the number either
                    if (!fits && p && s == "Ø" && small_ring(*p, ink->digits)) small_front = k;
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
                    // the minutes of an angle read into its seconds: a minute mark between them
                    bool angle = false;
                    for (std::size_t j = 0; j < k && !angle; ++j) angle = t[j] == U'°' || (done[j] && chars[j].ch == "°");
                    if (gap && angle && prime_shape(*gap, ink->digits)) {
                        put.push_back({k, LineChar{"′", g0 + gap->r.x + gap->r.width / 2.0 - shift,
                                                   static_cast<double>(gap->r.width), l.chars[k].score}});
                        notes.push_back("「" + l.chars[k].ch + "」后面的 ′ 没认出来，看字形补上");
                        continue;
                    }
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
        // Minute and second marks: one or two short strokes raised to the digits' tops right
        // after the last digit of a number that follows a degree sign, read as nothing.
        if (!after_degree.empty())
            if (const Ink* ink = ink_of(tall, 1.4)) {
                const double dh = ink->digits.height, shift = ink->raw.cols / 2.0;
                for (const std::size_t k : after_degree) {
                    const Part* a = ink->own(l, k);
                    if (!a || done[k]) continue;
                    const double from = a->r.x + a->r.width - 1, to = from + 0.8 * dh;
                    std::vector<const Part*> ticks;
                    bool other = false;  // ink of another character there
                    for (const Part& p : ink->parts) {
                        const double mid = p.r.x + p.r.width / 2.0;
                        if (&p == a || p.r.x < from || p.r.x >= to) continue;
                        if (k + 1 < n && mid >= ink->edge[k + 1] + 0.5 * (ink->edge[k + 2] - ink->edge[k + 1])) continue;
                        if (prime_shape(p, ink->digits)) ticks.push_back(&p);
                        else if (p.r.height >= 0.3 * dh) other = true;
                    }
                    if (other || ticks.empty() || ticks.size() > 2) continue;
                    double x0 = ticks.front()->r.x, x1 = x0;
                    for (const Part* p : ticks) x0 = std::min<double>(x0, p->r.x), x1 = std::max<double>(x1, p->r.x + p->r.width);
                    const char* mark = ticks.size() == 1 ? "′" : "″";
                    put.push_back({k, LineChar{mark, (x0 + x1) / 2 - shift, x1 - x0, l.chars[k].score}});
                    notes.push_back("「" + l.chars[k].ch + "」后面的 " + mark + " 没认出来，看字形补上");
                }
                std::sort(put.begin(), put.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
            }
        if (small_front && !done[*small_front])
            doubts.push_back("开头的「" + l.chars[*small_front].ch + "」比数字小，可能是 Ø，数可能读错了");
        if (notes.empty() && doubts.empty()) return;
        std::tie(text, chars) = insert_after(text, chars, put);
        l.text = std::move(text);
        l.chars = std::move(chars);
        l.fixes.insert(l.fixes.end(), notes.begin(), notes.end());
        if (!doubts.empty()) {
            const double cap = doubt_score();
            for (LineChar& c : l.chars) c.score = std::min(c.score, cap);
            doubts.insert(doubts.begin(), l.doubt);
            if (doubts.front().empty()) doubts.erase(doubts.begin());
            l.doubt = kv::text::join(doubts, "；");
        }
    });
}

}  // namespace kv::ocr::detail
