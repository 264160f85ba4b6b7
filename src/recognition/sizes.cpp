// Text recognition: the letter size of each line, measured from its ink.
#include <algorithm>

#include "recognition/ink.hpp"
#include "util/stats.hpp"
#include "util/text.hpp"

namespace kv::ocr::detail {

std::vector<Line> letter_sizes(const cv::Mat& img, const std::vector<Line>& lines) {
    return each_with_entries(lines, 1, [&](Line& l, const std::u32string& t) {
        if (l.em > 0) return;
        const auto cap = [](char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z'); };
        if (std::none_of(t.begin(), t.end(), [&](char32_t c) { return cap(c) || kv::text::is_cjk(c); })) return;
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
    });
}

}  // namespace kv::ocr::detail
