// Text recognition: completing cut-off lines, joining pieces of one line, page characters.
#include <algorithm>
#include <cmath>

#include "recognition/recognition_internal.hpp"
#include "util/errors.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::ocr {
namespace detail {

std::vector<Line> extend_cut_off(const cv::Mat& img, const std::vector<Line>& lines) {
    static const kv::Regex CUT_OFF(R"([.,±+\-]$)");
    const auto& c = cfg();
    double ratio = kv::config::number(c, "cut_off_extend_ratio", "ocr");
    double min_score = kv::config::number(c, "min_text_score", "ocr");
    if (!std::isfinite(ratio) || ratio < 0) throw ValueError("配置 ocr 的 cut_off_extend_ratio 必须是不小于 0 的数");
    std::vector<std::size_t> picked;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (CUT_OFF.search(kv::text::halfwidth(lines[i].text))) picked.push_back(i);
    if (picked.empty()) return lines;
    std::vector<cv::Mat> strips;
    std::vector<std::pair<Vec2, double>> geo;
    for (std::size_t i : picked) {
        const Line& l = lines[i];
        double extra = ratio * l.height;
        Vec2 nc{l.center.first + l.u.first * extra / 2, l.center.second + l.u.second * extra / 2};
        double nl = l.length + extra;
        strips.push_back(crop(img, nc, l.u, nl, l.height));
        geo.push_back({nc, nl});
    }
    auto reads = recognize(strips);
    std::vector<Line> out = lines;
    for (std::size_t k = 0; k < picked.size() && k < reads.size(); ++k) {
        const Line& old = lines[picked[k]];
        std::string text = kv::text::strip(reads[k].text);
        if (kv::text::length(text) <= kv::text::length(old.text) ||
            !kv::text::starts_with(kv::text::halfwidth(text), kv::text::halfwidth(old.text)) ||
            !(reads[k].score >= min_score))
            continue;
        Line l;
        l.text = text;
        l.score = reads[k].score;
        l.angle = old.angle;
        l.u = old.u;
        l.height = old.height;
        l.center = geo[k].first;
        l.length = geo[k].second;
        for (const LineChar& ch : reads[k].chars) {
            if (kv::text::isspace_all(ch.ch)) continue;
            l.chars.push_back({ch.ch, (ch.offset - 0.5) * l.length, ch.width * l.length, ch.score});
        }
        l.fixes = old.fixes;
        out[picked[k]] = std::move(l);
    }
    return out;
}

Line join(const Line& a, const Line& b, double along, double gap) {
    const double start = -a.length / 2, end = along + b.length / 2, shift = (start + end) / 2;
    Line j;
    j.center = {a.center.first + shift * a.u.first, a.center.second + shift * a.u.second};
    j.length = end - start;
    j.angle = a.angle;
    j.u = a.u;
    j.height = std::max(a.height, b.height);
    for (const LineChar& ch : a.chars) j.chars.push_back({ch.ch, ch.offset - shift, ch.width, ch.score});
    double a_end = a.length / 2;
    if (!a.chars.empty()) {
        a_end = a.chars[0].offset + a.chars[0].width / 2;
        for (const LineChar& ch : a.chars) a_end = std::max(a_end, ch.offset + ch.width / 2);
    }
    std::size_t dropped = 0;
    while (dropped < b.chars.size() &&
           b.chars[dropped].offset + along < a_end - 0.2 * b.chars[dropped].width)
        ++dropped;
    for (std::size_t k = dropped; k < b.chars.size(); ++k) {
        const LineChar& ch = b.chars[k];
        j.chars.push_back({ch.ch, ch.offset + along - shift, ch.width, ch.score});
    }
    std::string b_text = b.text;
    if (dropped > 0) {
        std::string bare = no_spaces(b.text);
        b_text = kv::text::substr(bare, std::min(dropped, kv::text::length(bare)));
    }
    const double na = static_cast<double>(kv::text::length(a.text));
    const double nb = static_cast<double>(kv::text::length(b_text));
    j.score = (a.score * na + b.score * nb) / std::max(1.0, na + nb);
    j.text = a.text + (gap > 0.25 * j.height ? " " : "") + b_text;
    j.fixes = a.fixes;
    j.fixes.insert(j.fixes.end(), b.fixes.begin(), b.fixes.end());
    return j;
}

std::vector<Line> merge_lines(const std::vector<Line>& lines) {
    std::vector<Line> out = lines;
    bool joined = true;
    while (joined) {
        joined = false;
        for (std::size_t i = 0; i < out.size() && !joined; ++i) {
            for (std::size_t j = 0; j < out.size() && !joined; ++j) {
                if (i == j) continue;
                const Line& a = out[i];
                const Line& b = out[j];
                double diff = std::fmod(a.angle - b.angle + 180.0, 360.0);
                if (diff < 0) diff += 360.0;
                if (std::abs(diff - 180.0) > 6) continue;
                if (!(a.height > 0)) continue;
                double ratio = b.height / a.height;
                if (!(ratio >= 0.75 && ratio <= 1.33)) continue;
                double dx = b.center.first - a.center.first, dy = b.center.second - a.center.second;
                double along = dx * a.u.first + dy * a.u.second;
                double perp = -dx * a.u.second + dy * a.u.first;
                double h = std::max(a.height, b.height);
                double gap = along - a.length / 2 - b.length / 2;
                if (along <= 0 || std::abs(perp) > 0.35 * h || gap > 0.9 * h) continue;
                Line m = join(a, b, along, gap);
                out[i] = std::move(m);
                out.erase(out.begin() + static_cast<std::ptrdiff_t>(j));
                joined = true;
            }
        }
    }
    return out;
}

bool reads_as_limit(const std::string& text) {
    static const kv::Regex LIMIT(R"(^(?:[+\-±−]\d*(?:[.,]\d*)?|0(?:[.,]0*)?)$)");
    return LIMIT.search(no_spaces(kv::text::strip(text))).has_value();
}

std::vector<Line> settle_directions(const cv::Mat& img, const std::vector<Line>& lines) {
    // A line of one or two characters has a box about as high as long, whose tilt says little
    // of the direction it is written in, and 0, 8 or + read the same a quarter turn round.
    // Beside a limit, or as a limit beside its size, such a line is written in the direction
    // of its neighbour. A character that reads the same turned takes that direction as it
    // stands; another line is read again in that direction and takes it where it reads the
    // same text again, or, being a limit, where the two directions differ by no more than a tilt.
    static const kv::Regex TURNS_ALIKE(R"(^[08+]$)");
    const auto& c = cfg();
    const double min_score = kv::config::number(c, "min_text_score", "ocr");
    const double single_min = kv::config::number(c, "single_char_min_score", "ocr");
    const double pad = kv::config::number(c, "crop_pad_ratio", "ocr");
    const auto short_line = [](const Line& l) { return l.chars.size() <= 2 && l.length < 2.0 * l.height; };
    const auto limit = [](const Line& l) { return reads_as_limit(l.text); };
    const auto apart = [](double a, double b) {
        double d = std::fmod(std::abs(a - b), 360.0);
        return std::min(d, 360.0 - d);
    };
    struct Turn {
        std::size_t i;
        const Line* to;
        double length, height;  // the box's extent along and across the new direction
    };
    std::vector<Turn> turns;
    std::vector<Line> out = lines;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        if (!short_line(l) || l.chars.empty()) continue;
        const Line* best = nullptr;
        double best_d = 0;
        for (const Line& m : lines) {
            if (&m == &l || short_line(m) || m.chars.size() < 2 || !(limit(l) || limit(m))) continue;
            const double dx = l.center.first - m.center.first, dy = l.center.second - m.center.second;
            const double along = std::abs(dx * m.u.first + dy * m.u.second);
            const double across = std::abs(-dx * m.u.second + dy * m.u.first);
            const double reach = 3 * std::max(std::min(l.length, l.height), m.height);
            if (along > m.length / 2 + reach || across > reach) continue;
            const double d = std::hypot(dx, dy);
            if (!best || d < best_d) best = &m, best_d = d;
        }
        if (!best) continue;
        const double diff = apart(l.angle, best->angle);
        if (diff <= 8) continue;
        // The box's extent along the neighbour's direction and across it.
        const double cos_t = std::abs(l.u.first * best->u.first + l.u.second * best->u.second);
        const bool quarter = cos_t < std::sqrt(0.5);
        const double length = quarter ? l.height : l.length, height = quarter ? l.length : l.height;
        if (l.chars.size() == 1 && TURNS_ALIKE.search(l.chars[0].ch)) {
            Line& t = out[i];
            t.u = best->u;
            t.angle = best->angle;
            t.length = length;
            t.height = height;
            t.chars[0].offset = 0;
            t.chars[0].width = std::min(t.chars[0].width, length);
            continue;
        }
        turns.push_back({i, best, length, height});
    }
    if (turns.empty()) return out;
    std::vector<cv::Mat> strips;
    for (const Turn& t : turns)
        strips.push_back(crop(img, lines[t.i].center, t.to->u, t.length + 2 * pad * t.height, t.height));
    const auto reads = recognize(strips);
    for (std::size_t k = 0; k < turns.size() && k < reads.size(); ++k) {
        const Turn& t = turns[k];
        const Line& l = lines[t.i];
        const std::string text = kv::text::strip(reads[k].text);
        const double need = kv::text::length(text) == 1 ? single_min : min_score;
        const bool same = no_spaces(text) == no_spaces(l.text) && reads[k].score >= need;
        if (!same && (!limit(l) || apart(l.angle, t.to->angle) > 25)) continue;
        Line& n = out[t.i];
        n.u = t.to->u;
        n.angle = t.to->angle;
        if (!same) continue;  // a tilt: the characters stand where they were read
        const double ln = t.length + 2 * pad * t.height;
        n.length = ln;
        n.height = t.height;
        n.score = reads[k].score;
        n.chars.clear();
        for (const LineChar& ch : reads[k].chars) {
            if (kv::text::isspace_all(ch.ch)) continue;
            n.chars.push_back({ch.ch, (ch.offset - 0.5) * ln, ch.width * ln, ch.score});
        }
    }
    return out;
}

namespace {
// The character that a digit reads as turned half round (0 and 8 as themselves, 6 and 9 as each
// other), or none.
std::optional<char32_t> half_turned(char32_t c) {
    switch (c) {
        case U'0':
            return U'0';
        case U'8':
            return U'8';
        case U'6':
            return U'9';
        case U'9':
            return U'6';
        default:
            return std::nullopt;
    }
}

// What the line's text reads turned half round, when every character of it reads as a digit
// that way (80 as 08, 60 as 09); else none.
std::optional<std::string> reads_turned(const std::string& text) {
    std::u32string t = kv::text::to_u32(no_spaces(text)), out;
    if (t.empty()) return std::nullopt;
    for (auto it = t.rbegin(); it != t.rend(); ++it) {
        const std::optional<char32_t> c = half_turned(*it);
        if (!c) return std::nullopt;
        out += *c;
    }
    return kv::text::from_u32(out);
}

}  // namespace

std::vector<Line> settle_half_turns(const cv::Mat& img, const std::vector<Line>& lines) {
    // Digits that read as digits turned half round (80 as 08) give the recogniser nothing to
    // tell the two senses of their line apart, and both senses of an upright line are preferred
    // ones. Such a line is written in the sense that the page's other numbers of its axis are:
    // where they read the other way, by more than twice the length, it is read again that way
    // and taken where it reads as the turned text, about as well.
    const auto& c = cfg();
    const double min_score = kv::config::number(c, "min_text_score", "ocr");
    const auto apart = [](double a, double b) {
        double d = std::fmod(std::abs(a - b), 360.0);
        return std::min(d, 360.0 - d);
    };
    const auto has_digit = [](const std::string& t) {
        return std::any_of(t.begin(), t.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    };
    std::vector<std::size_t> picked;
    std::vector<std::string> turned;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        const std::optional<std::string> t = reads_turned(l.text);
        if (!t) continue;
        double same = 0, other = 0;
        for (const Line& m : lines) {
            if (&m == &l || !has_digit(m.text) || reads_turned(m.text)) continue;
            const double d = apart(l.angle, m.angle);
            if (d <= 10) same += m.length * m.score;
            else if (d >= 170) other += m.length * m.score;
        }
        if (!(other > 2 * same)) continue;
        picked.push_back(i);
        turned.push_back(*t);
    }
    if (picked.empty()) return lines;
    std::vector<cv::Mat> strips;
    for (std::size_t i : picked) {
        const Line& l = lines[i];
        strips.push_back(crop(img, l.center, {-l.u.first, -l.u.second}, l.length, l.height));
    }
    const auto reads = recognize(strips);
    std::vector<Line> out = lines;
    for (std::size_t k = 0; k < picked.size() && k < reads.size(); ++k) {
        const Line& l = lines[picked[k]];
        const StripRead& r = reads[k];
        if (no_spaces(kv::text::strip(r.text)) != turned[k] || !(r.score >= min_score) || r.score < l.score - 0.1)
            continue;
        Line& n = out[picked[k]];
        n.text = turned[k];
        n.score = r.score;
        n.u = {-l.u.first, -l.u.second};
        n.angle = angle_of(n.u);
        n.chars.clear();
        for (const LineChar& ch : r.chars) {
            if (kv::text::isspace_all(ch.ch)) continue;
            n.chars.push_back({ch.ch, (ch.offset - 0.5) * l.length, ch.width * l.length, ch.score});
        }
    }
    return out;
}

namespace {


// A character of Chinese text: an ideograph or a Chinese or full-width punctuation mark.
bool chinese(char32_t c) {
    return kv::text::is_cjk(c) || (c >= 0x3001 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF0F) ||
           (c >= 0xFF1A && c <= 0xFF20);
}

}  // namespace

// For each entry of the line's characters, whether the text holds a blank before it; empty when
// the entries do not stand one for one for the text's characters other than white space.
std::vector<bool> blank_before(const Line& l) {
    std::vector<bool> out;
    bool blank = false;
    for (char32_t c : kv::text::to_u32(l.text)) {
        if (kv::text::py_isspace(c)) {
            blank = true;
            continue;
        }
        const std::size_t k = out.size();
        if (k >= l.chars.size() || l.chars[k].ch != kv::text::encode(c)) return {};
        out.push_back(blank && k > 0);
        blank = false;
    }
    if (out.size() != l.chars.size()) return {};
    return out;
}

Line settle_blanks(const Line& l) {
    // A blank between two characters of Chinese text goes when the two stand no more than two
    // line heights apart, centre to centre: letter-spaced words (未 注 公 差) are one word, while
    // the texts of two table cells read as one line keep their blank.
    const std::vector<bool> blank = blank_before(l);
    if (blank.empty()) return l;
    std::u32string t = kv::text::to_u32(l.text), out;
    std::size_t k = 0;  // entry of the next character other than white space
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!kv::text::py_isspace(t[i])) {
            out += t[i];
            ++k;
            continue;
        }
        std::size_t j = i;
        while (j < t.size() && kv::text::py_isspace(t[j])) ++j;
        const bool inner = k > 0 && j < t.size() && chinese(t[j]) && !out.empty() && chinese(out.back()) &&
                           std::abs(l.chars[k].offset - l.chars[k - 1].offset) <= 2 * l.height;
        if (!inner) out.append(t, i, j - i);
        i = j - 1;
    }
    if (out == t) return l;
    Line r = l;
    r.text = kv::text::from_u32(out);
    return r;
}

}  // namespace detail

namespace {

// The characters that repairs write: they carry the line's repair notes to the page.
bool carries_fixes(const std::string& ch) {
    static const std::vector<std::string> written{"Ø", "'", "°", "⌴", "⌵", "↧", "⊥", "∥", "◎", "⌖",
                                                  "○", "⌭", "⏥", "⏤", "↗", "⌰", "⌯", "∠"};
    return std::find(written.begin(), written.end(), ch) != written.end();
}

// The extent along the line of each of its characters, (start, end) as offsets from the centre.
// Neighbours with no blank between them in the text meet halfway between their centres, so
// that one number or word stays one piece when runs are built from the page characters; the
// recogniser's own widths are narrower than the letters and would open gaps inside a number.
// A blank, and a character list out of step with the text, keep the recogniser's widths.
std::vector<std::pair<double, double>> cells(const Line& l) {
    std::vector<std::pair<double, double>> out;
    out.reserve(l.chars.size());
    for (const LineChar& ch : l.chars) out.push_back({ch.offset - ch.width / 2, ch.offset + ch.width / 2});
    const std::vector<bool> blank = detail::blank_before(l);
    if (blank.empty()) return out;
    for (std::size_t k = 1; k < out.size(); ++k) {
        const double a = l.chars[k - 1].offset, b = l.chars[k].offset;
        if (blank[k] || !(b > a)) continue;
        out[k - 1].second = out[k].first = (a + b) / 2;
    }
    return out;
}

}  // namespace

std::vector<kv::pdfio::Char> to_chars(const std::vector<Line>& lines, double px_per_pt, Vec2 offset) {
    if (!std::isfinite(px_per_pt) || px_per_pt <= 0) throw ValueError("图片的分辨率必须是大于 0 的数");
    if (!std::isfinite(offset.first) || !std::isfinite(offset.second)) throw ValueError("图片在页面上的位置不是有效数字");
    std::vector<kv::pdfio::Char> out;
    for (const Line& l : lines) {
        const double ux = l.u.first, uy = l.u.second;
        // the letter size measured from the ink where there is one, else that of the strip
        const double em = (l.em > 0 ? l.em : 0.9 * l.height) / px_per_pt;
        const auto extent = cells(l);
        for (std::size_t k = 0; k < l.chars.size(); ++k) {
            const LineChar& ch = l.chars[k];
            const double mid = (extent[k].first + extent[k].second) / 2;
            double cx = (l.center.first + mid * ux) / px_per_pt + offset.first;
            double cy = (l.center.second + mid * uy) / px_per_pt + offset.second;
            double adv = std::max((extent[k].second - extent[k].first) / px_per_pt, 0.3 * em);
            double hw = (std::abs(ux) * adv + std::abs(uy) * em) / 2;
            double hh = (std::abs(uy) * adv + std::abs(ux) * em) / 2;
            std::vector<std::string> notes;
            if (carries_fixes(ch.ch)) notes = l.fixes;
            if (!l.doubt.empty()) notes.push_back(l.doubt);
            kv::pdfio::Char c;
            c.text = ch.ch;
            c.x0 = cx - hw, c.y0 = cy - hh, c.x1 = cx + hw, c.y1 = cy + hh;
            c.angle = l.angle;
            c.size = em;
            c.score = ch.score;
            c.note = kv::text::join(notes, "；");
            out.push_back(std::move(c));
        }
    }
    return out;
}

}  // namespace kv::ocr
