// Text recognition: fit codes of two letters (JS, js) read in the case their ink shows.
#include <cmath>
#include <optional>
#include <tuple>

#include "recognition/ink.hpp"
#include "util/text.hpp"

namespace kv::ocr::detail {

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
    return each_with_entries(lines, 4, [&](Line& l, const std::u32string& t) {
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
        if (!at) return;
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
        const double cap = doubt_score();
        const std::optional<double> score = sure ? std::nullopt : std::optional<double>(cap);
        std::tie(l.text, l.chars) = swap(l.text, l.chars, k, code.substr(0, 1), score);
        std::tie(l.text, l.chars) = swap(l.text, l.chars, k + 1, code.substr(1, 1), score);
        if (sure) {
            l.fixes.push_back("配合代号「" + read + "」看字形是 " + code + "，已按 " + code + " 读");
        } else {
            const std::string doubt = "配合代号「" + read + "」按 " + code + " 读，大小写或字母拿不准，请核对";
            l.doubt = l.doubt.empty() ? doubt : l.doubt + "；" + doubt;
        }
    });
}

}  // namespace kv::ocr::detail
