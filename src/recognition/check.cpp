// Text recognition: cross-checking number lines on image variants, and rings the
// recogniser missed.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "recognition/recognition_internal.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

namespace kv::ocr::detail {

namespace {

bool has_digit(const std::string& s) {
    for (char32_t c : kv::text::to_u32(s))
        if (kv::text::py_isdigit(c)) return true;
    return false;
}

std::u32string decimals(const std::u32string& s) {
    std::u32string d;
    for (char32_t c : s)
        if (kv::text::py_isdecimal(c)) d += c;
    return d;
}

// Whether `read` is `pattern`, where each ANY of the pattern stands for one character or none.
constexpr char32_t ANY = U'\uFFFF';
bool matches(std::u32string_view read, std::u32string_view pattern) {
    if (pattern.empty()) return read.empty();
    if (pattern.front() == ANY)
        return matches(read, pattern.substr(1)) || (!read.empty() && matches(read.substr(1), pattern.substr(1)));
    return !read.empty() && read.front() == pattern.front() && matches(read.substr(1), pattern.substr(1));
}

// Whether the readings of a line differ only in the places of signs that the ink's shape
// settles: with each sign the shapes put in standing for any one character there or none, every
// reading is the line as the shapes read it. The sign is settled by its ink, not by a vote of
// readings; a digit or letter that differs elsewhere still throws doubt on the line.
bool differ_only_in_settled_signs(const cv::Mat& img, const Line& l, const std::vector<std::string>& readings) {
    const std::vector<Line> shaped = sign_shapes(img, {l});
    // a doubt the shapes add of their own leaves the sign unsettled; one the line came with is no part of this
    if (shaped.size() != 1 || shaped[0].chars.size() != l.chars.size() || shaped[0].doubt != l.doubt) return false;
    std::string pattern;
    bool settled = false;
    for (std::size_t k = 0; k < l.chars.size(); ++k) {
        const bool sign = shaped[0].chars[k].ch != l.chars[k].ch;
        settled = settled || sign;
        pattern += sign ? kv::text::encode(ANY) : shaped[0].chars[k].ch;
    }
    if (!settled) return false;
    const std::u32string want = kv::text::to_u32(canon(pattern));
    return std::all_of(readings.begin(), readings.end(),
                       [&](const std::string& r) { return matches(kv::text::to_u32(canon(r)), want); });
}

// The doubt of a line that came with the notes `earlier` (joined by "；") and gains `added`:
// every earlier note in its place, then each added one that is not there yet.
std::string with_notes(const std::string& earlier, const std::vector<std::string>& added) {
    std::vector<std::string> all;
    const auto add = [&](const std::string& joined) {
        for (const std::string& n : kv::text::split(joined, "；"))
            if (!n.empty() && std::find(all.begin(), all.end(), n) == all.end()) all.push_back(n);
    };
    add(earlier);
    for (const std::string& n : added) add(n);
    return kv::text::join(all, "；");
}

// The span of line `o`'s characters along its direction, from its centre: the start of its
// first character to the end of its last.
std::pair<double, double> char_span(const Line& o) {
    double from = o.chars[0].offset - o.chars[0].width / 2, to = o.chars[0].offset + o.chars[0].width / 2;
    for (const LineChar& c : o.chars) {
        from = std::min(from, c.offset - c.width / 2);
        to = std::max(to, c.offset + c.width / 2);
    }
    return {from, to};
}

// Whether the point `p` of the picture stands on the characters of line `o`: across, within its
// strip; along, within the span of its characters.
bool on_characters(const Line& o, Vec2 p) {
    if (o.chars.empty()) return false;
    const double dx = p.first - o.center.first, dy = p.second - o.center.second;
    const double along = dx * o.u.first + dy * o.u.second, across = -dx * o.u.second + dy * o.u.first;
    if (!(std::abs(across) <= o.height / 2)) return false;
    const auto [from, to] = char_span(o);
    return from <= along && along <= to;
}

// The wide strip of line `l` with the characters of the other lines whitened where they stand
// outside l's own strip: what another line read was not cut off from this one.
void blank_other_lines(cv::Mat& wide, const Line& l, const std::vector<Line>& lines) {
    const double cols = wide.cols, rows = wide.rows;
    const auto in_strip = [&](Vec2 p) {
        const double dx = p.first - l.center.first, dy = p.second - l.center.second;
        return cv::Point(static_cast<int>(std::lround(dx * l.u.first + dy * l.u.second + cols / 2)),
                         static_cast<int>(std::lround(-dx * l.u.second + dy * l.u.first + rows / 2)));
    };
    cv::Mat mask = cv::Mat::zeros(wide.size(), CV_8U);
    bool any = false;
    for (const Line& o : lines) {
        if (&o == &l || o.chars.empty()) continue;
        const double reach = std::hypot(cols, rows) / 2 + std::hypot(o.length, o.height) / 2;
        if (!(std::hypot(o.center.first - l.center.first, o.center.second - l.center.second) <= reach)) continue;
        const auto [from, to] = char_span(o);
        const double nx = -o.u.second, ny = o.u.first, half = o.height / 2;
        std::vector<cv::Point> corners;
        for (const auto& [a, b] : {std::pair{from, -half}, {to, -half}, {to, half}, {from, half}})
            corners.push_back(
                in_strip({o.center.first + a * o.u.first + b * nx, o.center.second + a * o.u.second + b * ny}));
        cv::fillConvexPoly(mask, corners, cv::Scalar(255));
        any = true;
    }
    if (!any) return;
    const auto px = [](double v) { return static_cast<int>(std::lround(v)); };
    const cv::Rect own(px((cols - l.length) / 2), px((rows - l.height) / 2), px(l.length), px(l.height));
    mask(own & cv::Rect(0, 0, wide.cols, wide.rows)).setTo(cv::Scalar(0));
    wide.setTo(cv::Scalar(255, 255, 255), mask);
}

}  // namespace

std::string canon(const std::string& text) {
    std::u32string out;
    // full-width digits and signs count as their ASCII forms
    for (char32_t c : kv::text::to_u32(kv::text::halfwidth(text))) {
        switch (c) {
            case U' ': continue;
            case U'\u03A6': case U'\u03C6': case U'\u2300': case U'\u2205': case U'\u4E2D': case U'$':
                out += U'\u00D8'; break;
            case U'\u571F': out += U'\u00B1'; break;
            case U'\u00D7': case U'X': out += U'x'; break;
            case U',': out += U'.'; break;
            case U'*': out += U'\u00B0'; break;
            case U'\uFF08': out += U'('; break;
            case U'\uFF09': out += U')'; break;
            default: out += c;
        }
    }
    auto strip_char = [](char32_t c) { return c == U'-' || c == U'_' || c == U'|' || c == U'\u2014'; };
    std::size_t a = 0, b = out.size();
    while (a < b && strip_char(out[a])) ++a;
    while (b > a && strip_char(out[b - 1])) --b;
    return kv::text::from_u32(out.substr(a, b - a));
}

bool sees_more(const std::string& base, const std::string& other) {
    std::u32string a = kv::text::to_u32(canon(base)), b = kv::text::to_u32(canon(other));
    if (decimals(a) != decimals(b)) return true;
    for (char32_t sym : {U'\u00D8', U'\u00B0', U'\u00B1', U'.'})
        if (std::count(b.begin(), b.end(), sym) > std::count(a.begin(), a.end(), sym)) return true;
    return false;
}

std::vector<cv::Mat> variants(const cv::Mat& img, const Line& l) {
    const auto& cc = kv::config::section(cfg(), "cross_check", "ocr");
    double pad_along = kv::config::number(cc, "pad_along", "ocr.cross_check");
    double pad_across = kv::config::number(cc, "pad_across", "ocr.cross_check");
    double upscale = positive(cc, "upscale", "ocr.cross_check");
    if (!std::isfinite(pad_along) || pad_along < 0 || !std::isfinite(pad_across) || pad_across < 0)
        throw ValueError("配置 ocr.cross_check 的 pad_along、pad_across 必须是不小于 0 的数");
    if (upscale > 16) throw ValueError("配置 ocr.cross_check 的 upscale 太大");
    cv::Mat wide = crop(img, l.center, l.u, l.length + 2 * pad_along * l.height, l.height * (1 + 2 * pad_across));
    cv::Mat tight = crop(img, l.center, l.u, l.length, l.height);
    cv::Mat grey, bin, binrgb;
    cv::cvtColor(tight, grey, cv::COLOR_RGB2GRAY);
    cv::threshold(grey, bin, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::cvtColor(bin, binrgb, cv::COLOR_GRAY2RGB);
    cv::Mat big, blur, sharp;
    cv::resize(tight, big, cv::Size(), upscale, upscale, cv::INTER_CUBIC);
    cv::GaussianBlur(big, blur, cv::Size(0, 0), 1.5);
    cv::addWeighted(big, 1.6, blur, -0.6, 0, sharp);
    return {wide, binrgb, sharp};
}

cv::Mat ink_without_rules(const cv::Mat& strip, double h, cv::Mat* rules) {
    cv::Mat grey, ink, hor, ver, lines, wider;
    cv::cvtColor(strip, grey, cv::COLOR_RGB2GRAY);
    cv::threshold(grey, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    int hw = std::max(static_cast<int>(std::floor(1.2 * h)), 3);
    int vh = std::max(static_cast<int>(std::floor(1.05 * h)), 3);
    cv::morphologyEx(ink, hor, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(hw, 1)));
    cv::morphologyEx(ink, ver, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, vh)));
    cv::bitwise_or(hor, ver, lines);
    cv::dilate(lines, wider, cv::Mat::ones(3, 3, CV_8U));
    cv::subtract(ink, wider, ink);
    if (rules) *rules = wider;
    return ink;
}

std::string unread_marks(const cv::Mat& wide, const Line& l, const std::vector<Line>& read) {
    const auto& cc = kv::config::section(cfg(), "cross_check", "ocr");
    if (l.chars.empty()) return "";
    double pad_along = kv::config::number(cc, "pad_along", "ocr.cross_check");
    const double h = l.height;
    const double shift = (l.length + 2 * pad_along * h) / 2;
    auto [left, right] = char_span(l);
    left += shift, right += shift;
    const double mid = wide.rows / 2.0;
    // a piece standing on the characters of another line was read there: it is no unread mark
    const auto read_elsewhere = [&](const Part& b) {
        const double sx = b.r.x + b.r.width / 2.0 - wide.cols / 2.0, sy = b.r.y + b.r.height / 2.0 - wide.rows / 2.0;
        const Vec2 p{l.center.first + sx * l.u.first - sy * l.u.second,
                     l.center.second + sx * l.u.second + sy * l.u.first};
        return std::any_of(read.begin(), read.end(), [&](const Line& o) { return &o != &l && on_characters(o, p); });
    };
    const std::vector<Part> blobs = parts_of(ink_without_rules(wide, h), 0, 0);
    std::u32string text = kv::text::to_u32(no_spaces(l.text));
    std::vector<std::string> notes;
    if (!text.empty() && kv::text::py_isdigit(text.back())) {
        for (const Part& b : blobs) {
            double x = b.r.x, y = b.r.y, bw = b.r.width, bh = b.r.height;
            if (right - 0.2 * h <= x && x <= right + 0.8 * h && y + bh / 2 < mid - 0.1 * h && 0.15 * h <= bh &&
                bh <= 0.55 * h && 0.15 * h <= bw && bw <= 0.6 * h && !read_elsewhere(b)) {
                notes.push_back("后面好像还有个小圈没认出来（°？上标偏差？）");
                break;
            }
        }
    }
    if (!text.empty() && kv::text::py_isdigit(text.front())) {
        for (const Part& b : blobs) {
            double x = b.r.x, bw = b.r.width, bh = b.r.height;
            if (!b.holes.empty() && left - 1.5 * h <= x && x + bw <= left + 0.25 * h && 0.65 * h <= bh &&
                bh <= 1.35 * h && 0.45 * h <= bw && bw <= 1.4 * h && !read_elsewhere(b)) {
                notes.push_back("前面好像还有个圈没认出来（Ø？）");
                break;
            }
        }
    }
    return kv::text::join(notes, "；");
}

std::vector<Line> cross_check(const cv::Mat& img, const std::vector<Line>& lines) {
    const auto& cc = kv::config::section(cfg(), "cross_check", "ocr");
    bool enabled = kv::config::boolean(cc, "enabled", "ocr.cross_check");
    std::vector<std::size_t> digit;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (has_digit(lines[i].text)) digit.push_back(i);
    if (!enabled || digit.empty()) return lines;
    // the keys the variants read are looked up before any strip is cut
    kv::config::number(cc, "pad_along", "ocr.cross_check");
    kv::config::number(cc, "pad_across", "ocr.cross_check");
    kv::config::number(cc, "upscale", "ocr.cross_check");
    bool marks = kv::config::boolean(cc, "marks", "ocr.cross_check");
    std::vector<std::vector<cv::Mat>> vars;
    std::vector<cv::Mat> strips;
    for (std::size_t i : digit) {
        vars.push_back(variants(img, lines[i]));
        blank_other_lines(vars.back()[0], lines[i], lines);
        strips.insert(strips.end(), vars.back().begin(), vars.back().end());
    }
    auto reads = recognize(strips);
    auto reading = [&](std::size_t k) { return k < reads.size() ? kv::text::strip(reads[k].text) : std::string(); };
    std::vector<Line> out = lines;
    for (std::size_t k = 0; k < digit.size(); ++k) {
        const Line& l = lines[digit[k]];
        std::vector<std::string> notes;
        std::string text = l.text;
        std::vector<LineChar> chars = l.chars;
        std::string r[3] = {reading(3 * k), reading(3 * k + 1), reading(3 * k + 2)};
        // readings that differ only in full-width forms are one reading
        std::vector<std::string> distinct, seen;
        if (sees_more(l.text, r[0]) || sees_more(l.text, r[1]) || sees_more(l.text, r[2]))
            for (const std::string& t : {l.text, r[0], r[1], r[2]}) {
                std::string s = no_spaces(t), key = kv::text::halfwidth(s);
                if (s.empty() || std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
                distinct.push_back(s);
                seen.push_back(key);
            }
        if (!distinct.empty() && !differ_only_in_settled_signs(img, l, distinct)) {
            std::string note = "换几种方式再认，结果不一样（";
            for (std::size_t d = 0; d < distinct.size() && d < 3; ++d)
                note += (d ? " / " : "") + std::string("「") + distinct[d] + "」";
            notes.push_back(note + "）");
            std::string t1 = no_spaces(r[1]), t2 = no_spaces(r[2]);
            std::string winner = t1;
            int count = kv::text::halfwidth(t1) == kv::text::halfwidth(t2) ? 2 : 1;
            std::u32string w32 = kv::text::to_u32(winner);
            std::u32string base32 = kv::text::to_u32(no_spaces(l.text));
            if (count == 2 && sees_more(l.text, winner) && w32.size() == l.chars.size() && w32.size() == base32.size()) {
                std::u32string t32 = kv::text::to_u32(l.text);
                std::size_t p = 0;
                for (char32_t& c : t32)
                    if (c != U' ') c = w32[p++];
                text = kv::text::from_u32(t32);
                for (std::size_t q = 0; q < chars.size(); ++q) chars[q].ch = kv::text::encode(w32[q]);
            }
        }
        if (marks) {
            std::string m = unread_marks(vars[k][0], l, lines);
            if (!m.empty()) notes.push_back(m);
        }
        if (!notes.empty()) {
            double cap = kv::config::number(cc, "doubt_score", "ocr.cross_check");
            Line c = l;
            c.text = text;
            for (LineChar& ch : chars) ch.score = std::min(ch.score, cap);
            c.chars = std::move(chars);
            c.doubt = with_notes(l.doubt, notes);
            out[digit[k]] = std::move(c);
        }
    }
    return out;
}

}  // namespace kv::ocr::detail
