// Text recognition: lines of the drawing read as characters at a line's ends.
#include <algorithm>
#include <cmath>

#include "recognition/ink.hpp"
#include "util/text.hpp"

namespace kv::ocr::detail {

std::vector<Line> ruled_reads(const cv::Mat& img, const std::vector<Line>& lines) {
    constexpr std::u32string_view STROKES = U"[]|Il()";
    return each_with_entries(lines, 2, [&](Line& l, const std::u32string& t) {
        const std::size_t n = t.size();
        const bool first = among(STROKES, t[0]) && (digit_like(t[1]) || t[1] == U'Ø');
        const bool last = among(STROKES, t[n - 1]) && digit_like(t[n - 2]);
        if (!first && !last) return;
        // a strip higher than the letters, so that a line running past them is taken for a line
        const Ink ink(img, l, t, 1.3, [](std::size_t) { return false; });
        if (!(ink.digits.height > 0)) return;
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
        if (gone.empty()) return;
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
    });
}

}  // namespace kv::ocr::detail
