/*
 * Measures texts by summing character widths and picks the way a cell takes them. Two width
 * functions, one for the forms' font and one for its wider substitute, feed the same line counter;
 * the larger count sets the row height. fit_text leaves early for a text that fits or only needs
 * shrinking, so lines are counted only when wrapping. Widths are in pixels, font sizes and row
 * heights in points.
 */
#include "export/forms/fit.hpp"

#include <algorithm>
#include <array>

#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::forms {

namespace {

const Regex& token_re() {
    // The order of alternatives matters: the lazy one comes first so that "AB-12/C" splits into
    // "AB-", "12/" and "C". It needs a character before the sign, so "-5" stays whole.
    static const Regex re("[\\x21-\\x7e]+?[-/]|[\\x21-\\x7e]+|\\s|.", Regex::DOTALL);
    return re;
}

}  // namespace

bool wide(char32_t ch) { return ch > 127; }

double text_px(std::string_view s, double pt) {
    const double em = pt * 96.0 / 72.0;
    double w = 0.0;
    std::size_t i = 0;
    while (i < s.size()) w += wide(text::next_cp(s, i)) ? em : em * 0.5;
    return w;
}

namespace {

// Advance widths of DejaVu Sans for " " to "~" (0x20..0x7E), in 1/2048 em.
constexpr std::array<short, 95> DEJAVU_SANS = {
    651,  821,  942,  1716, 1303, 1946, 1597, 563,  799,  799,  1024, 1716, 651,  739,  651,  690,
    1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 690,  690,  1716, 1716, 1716, 1087,
    2048, 1401, 1405, 1430, 1577, 1294, 1178, 1587, 1540, 604,  604,  1343, 1141, 1767, 1532, 1612,
    1235, 1612, 1423, 1300, 1251, 1499, 1401, 2025, 1403, 1251, 1403, 799,  690,  799,  1716, 1024,
    1024, 1255, 1300, 1126, 1300, 1260, 721,  1300, 1298, 569,  569,  1186, 569,  1995, 1298, 1253,
    1300, 1300, 842,  1067, 803,  1298, 1212, 1675, 1212, 1212, 1075, 1303, 690,  1303, 1716};

double dejavu_px(std::string_view s, double pt) {
    const double em = pt * 96.0 / 72.0;
    double w = 0.0;
    std::size_t i = 0;
    while (i < s.size()) {
        const char32_t c = text::next_cp(s, i);
        // The range test also guards the table index. At 10 pt "+" gives 1716 / 2048 * 13.33 =
        // 11.2 pixels, against 6.7 in text_px.
        w += c >= 0x20 && c <= 0x7E ? em * DEJAVU_SANS[c - 0x20] / 2048.0 : wide(c) ? em : em * 0.5;
    }
    return w;
}

// The line count of `s` in `avail` pixels with the text widths `px`.
template <class Px>
int count_lines(std::string_view s, double avail, Px px) {
    int total = 0;
    for (const std::string& para : text::split(s, "\n")) {
        int lines = 1;
        double used = 0.0;
        for (const Match& m : token_re().finditer(para)) {
            const std::string tok = m.group();
            const double w = px(tok);
            std::size_t k = 0;
            if (text::py_isspace(text::next_cp(tok, k))) {
                // Whitespace at the start of a line takes no room, and elsewhere it never opens a
                // line itself; the next token does.
                if (used != 0.0) used += w;
            } else if (used + w <= avail) {
                used += w;
            } else if (w <= avail) {
                ++lines;
                used = w;
            } else {
                // A token wider than a whole line first fills the rest of the current one, then is
                // cut between characters. In 30 pixels at 10 pt, ten SimSun letters of 6.67 pixels
                // take 4 + 4 + 2, three lines.
                for (const std::string& ch : text::chars(tok)) {
                    const double cw = px(ch);
                    if (used + cw > avail) {
                        ++lines;
                        used = 0.0;
                    }
                    used += cw;
                }
            }
        }
        total += lines;
    }
    return total;
}

}  // namespace

int wrap_lines(std::string_view s, double pt, double avail) {
    return count_lines(s, avail, [pt](std::string_view t) { return text_px(t, pt); });
}

int lines(std::string_view s, double pt, double avail) {
    return std::max(wrap_lines(s, pt, avail),
                    count_lines(s, avail - PRINT_MARGIN, [pt](std::string_view t) { return dejavu_px(t, pt); }));
}

FitResult fit_text(std::string_view s, double pt, double avail, double row_h, bool allow_wrap, double small) {
    FitResult out;
    if (s.empty()) return out;
    double need = 0.0;
    for (const std::string& line : text::split(s, "\n")) need = std::max(need, text_px(line, pt));
    const bool multi = s.find('\n') != std::string_view::npos;
    if (need <= avail && !multi) return out;
    // With 100 pixels available, a single line of 130 shrinks and one of 140 wraps, if wrapping is
    // allowed.
    if (!allow_wrap || (need <= avail * 1.35 && !multi)) {
        out.action = FitAction::shrink;
        return out;
    }
    out.action = FitAction::wrap;
    auto height = [&](double sz) { return lines(s, sz, avail) * sz * LINE + 2.0; };
    double size = pt;
    while (size >= small && height(size) > row_h) size -= 0.5;
    // No size down to small fitted the row, so the text returns to a readable size, at most 10 pt,
    // and the row grows instead.
    if (size < small) size = std::max(small, std::min(pt, 10.0));
    if (size != pt) out.font_size = size;
    const double h = height(size);
    if (h > row_h) out.height = h;
    return out;
}

}  // namespace kv::forms
