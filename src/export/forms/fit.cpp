#include "export/forms/fit.hpp"

#include <algorithm>

#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::forms {

namespace {

const Regex& token_re() {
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

int wrap_lines(std::string_view s, double pt, double avail) {
    int total = 0;
    for (const std::string& para : text::split(s, "\n")) {
        int lines = 1;
        double used = 0.0;
        for (const Match& m : token_re().finditer(para)) {
            const std::string tok = m.group();
            const double w = text_px(tok, pt);
            std::size_t k = 0;
            if (text::py_isspace(text::next_cp(tok, k))) {
                if (used != 0.0) used += w;
            } else if (used + w <= avail) {
                used += w;
            } else if (w <= avail) {
                ++lines;
                used = w;
            } else {
                for (const std::string& ch : text::chars(tok)) {
                    const double cw = text_px(ch, pt);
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

FitResult fit_text(std::string_view s, double pt, double avail, double row_h, bool allow_wrap, double small) {
    FitResult out;
    if (s.empty()) return out;
    double need = 0.0;
    for (const std::string& line : text::split(s, "\n")) need = std::max(need, text_px(line, pt));
    const bool multi = s.find('\n') != std::string_view::npos;
    if (need <= avail && !multi) return out;
    if (!allow_wrap || (need <= avail * 1.35 && !multi)) {
        out.action = FitAction::shrink;
        return out;
    }
    out.action = FitAction::wrap;
    auto height = [&](double sz) { return wrap_lines(s, sz, avail) * sz * LINE + 2.0; };
    double size = pt;
    while (size >= small && height(size) > row_h) size -= 0.5;
    if (size < small) size = std::max(small, std::min(pt, 10.0));
    if (size != pt) out.font_size = size;
    const double h = height(size);
    if (h > row_h) out.height = h;
    return out;
}

}  // namespace kv::forms
