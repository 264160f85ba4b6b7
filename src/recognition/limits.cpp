// Text recognition: limits written one above the other after their number and read with it,
// cut from the number and read again on strips of their own.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "recognition/ink.hpp"
#include "util/regex.hpp"
#include "util/stats.hpp"
#include "util/text.hpp"

namespace kv::ocr::detail {

namespace {

// Whether a piece is a round bracket, opening when `opening`: narrow, and bowed, its middle
// rows standing out of the line between its ends towards the side it opens from (measured from
// that line, so that slanted lettering bows as much as upright).
bool bracket_shape(const Part& p, bool opening) {
    if (p.r.width > 0.6 * p.r.height) return false;
    const double top = p.span(0.0, 0.15).second, mid = p.span(0.4, 0.6).second, bottom = p.span(0.85, 1.0).second;
    const double bow = ((top + bottom) / 2 - mid) * p.r.width * (opening ? 1 : -1);
    return bow >= 0.06 * p.r.height;
}

// The round brackets that close a strip's pieces round a pair of limits: the last piece, a
// closing bracket, and the nearest opening one before it of about its height, with pieces
// between them. Null when the strip ends otherwise.
std::optional<std::pair<const Part*, const Part*>> bracketed_pair(const std::vector<const Part*>& parts) {
    const Part* close = nullptr;
    for (const Part* p : parts)
        if (!close || p->r.x + p->r.width > close->r.x + close->r.width) close = p;
    if (!close || !bracket_shape(*close, false)) return std::nullopt;
    const Part* open = nullptr;
    for (const Part* p : parts)
        if (p != close && p->r.x + p->r.width <= close->r.x &&
            std::abs(p->r.height - close->r.height) <= 0.2 * close->r.height && bracket_shape(*p, true) &&
            (!open || p->r.x > open->r.x))
            open = p;
    if (!open) return std::nullopt;
    const bool between = std::any_of(parts.begin(), parts.end(), [&](const Part* p) {
        return p->r.x >= open->r.x + open->r.width && p->r.x + p->r.width <= close->r.x;
    });
    if (!between) return std::nullopt;
    return std::make_pair(open, close);
}

// A limit ends in a digit: a point read after its last one, where the limit's own ink ends
// (`ink_end` along the line from its middle, for letters `h` high), is no decimal point but the
// end of a line of the drawing running past the limit, and is taken out. A point with ink after
// it stays: digits after it were not read.
void without_end_point(Line& l, double ink_end, double h) {
    if (l.chars.size() < 2 || (l.chars.back().ch != "." && l.chars.back().ch != ",")) return;
    const std::string& before = l.chars[l.chars.size() - 2].ch;
    if (before.size() != 1 || before[0] < '0' || before[0] > '9') return;
    if (l.chars.back().offset < ink_end - 0.3 * h) return;
    const std::string end = l.chars.back().ch;
    l.chars.pop_back();
    const std::size_t at = l.text.rfind(end);
    if (at != std::string::npos) l.text = kv::text::strip(l.text.erase(at, end.size()));
    l.fixes.push_back("偏差「" + l.text + end + "」末尾的「" + end + "」后面没有数字，不是小数点，已去掉");
}

// Puts a line whose digits after its number stand in smaller ink in doubt: they may be limits
// read as part of the number.
void doubt_glued_limits(Line& l) {
    const double cap = doubt_score();
    for (LineChar& c : l.chars) c.score = std::min(c.score, cap);
    const std::string note = "数后面有小一号的数字（上下偏差？），可能和数连在一起认了";
    l.doubt = l.doubt.empty() ? note : l.doubt + "；" + note;
}

// The pieces of a strip with those that come apart when their strokes are thinned by a pixel
// taken as the characters that touched: a piece of the number's height after another one that
// parts into pieces no higher than three quarters of it, or into one of its height followed by
// such pieces (a limit touching the number's last digit, or the two limits touching each other).
std::vector<Part> touching_apart(const std::vector<Part>& parts, double h) {
    const double speck = 4.0, min_hole = std::max(4.0, 0.004 * h * h);
    double big = 0, first = 1e9;
    for (const Part& p : parts) big = std::max<double>(big, p.r.height);
    for (const Part& p : parts)
        if (p.r.height >= 0.8 * big) first = std::min<double>(first, p.r.x);
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
    std::vector<Part> out;
    for (const Part& p : parts) {
        if (p.r.height < 0.8 * big) {
            out.push_back(p);
            continue;
        }
        cv::Mat thin;
        cv::erode(p.mask, thin, cross);
        std::vector<Part> cores = parts_of(thin, speck, 0.0);
        std::vector<Part> split;
        for (const Part& c : cores) {
            // each core grown back within the piece's own ink
            cv::Mat m = cv::Mat::zeros(p.mask.size(), CV_8U);
            c.mask.copyTo(m(c.r), c.mask);
            cv::dilate(m, m, cross);
            cv::bitwise_and(m, p.mask, m);
            std::vector<Part> grown = parts_of(m, speck, min_hole);
            if (grown.empty()) continue;
            Part g = std::move(grown.front());
            g.r.x += p.r.x, g.r.y += p.r.y;
            for (cv::Rect& hole : g.holes) hole.x += p.r.x, hole.y += p.r.y;
            if (g.r.height >= 0.15 * h) split.push_back(std::move(g));
        }
        std::sort(split.begin(), split.end(), [](const Part& a, const Part& b) { return a.r.x < b.r.x; });
        const auto limit_size = [&](const Part& q) { return q.r.height <= 0.75 * p.r.height; };
        const bool parts_ok =
            split.size() >= 2 &&
            ((split.front().r.height >= 0.8 * p.r.height &&
              std::all_of(split.begin() + 1, split.end(), limit_size)) ||
             (p.r.x > first && std::all_of(split.begin(), split.end(), limit_size)));
        if (!parts_ok) {
            out.push_back(p);
            continue;
        }
        out.insert(out.end(), std::make_move_iterator(split.begin()), std::make_move_iterator(split.end()));
    }
    return out;
}

// Whether a reading starts with the number read again on its own, a diameter sign read as either
// character that stands for one.
bool starts_with_number(const std::string& reading, const std::string& number) {
    std::u32string r = kv::text::to_u32(canon(reading)), n = kv::text::to_u32(canon(number));
    const auto diameter = [](char32_t c) { return c == U'Ø' || among(PHI_READS, c); };
    if (!r.empty() && !n.empty() && diameter(r[0]) && diameter(n[0])) r.erase(0, 1), n.erase(0, 1);
    return !n.empty() && r.starts_with(n);
}

// The strip of a line with stacked limits is this many times the line's height.
constexpr double STACK_ACROSS = 1.3;

// A row of the limits: its extent along and across the line's strip.
struct Row {
    double x0 = 1e9, x1 = -1, y0 = 1e9, y1 = -1;
    void add(const cv::Rect& r) {
        x0 = std::min<double>(x0, r.x), x1 = std::max<double>(x1, r.x + r.width);
        y0 = std::min<double>(y0, r.y), y1 = std::max<double>(y1, r.y + r.height);
    }
    bool empty() const { return x1 < 0; }
};

// Where a line's strip parts into its number and the two rows of its limits.
struct Split {
    std::size_t line = 0;
    Line at;  // the line as its strip was measured (turned where the number's ink ran aslant)
    double main_end = 0;
    Row up, low;
    double limits_from = 0, limits_to = 1e9;  // between the brackets round the limits
    bool again = false;                       // found on a second look (turned, or touching pieces apart)
    // in the line's strip, the ink that the number's strip and each row's leave out
    std::array<cv::Mat, 3> others;
};

// The line turned by `slope` across its strip (the strip's rows going down by `slope` pixels a
// pixel along).
Line turned(const Line& l, double slope) {
    const Vec2 n{-l.u.second, l.u.first};
    const double x = l.u.first + slope * n.first, y = l.u.second + slope * n.second, len = std::hypot(x, y);
    Line t = l;
    t.u = {x / len, y / len};
    t.angle = angle_of(t.u);
    return t;
}

// How the ink of line `l` (its entries `t`) parts into a number and two rows of limits after it,
// with `glued` set where digits of its reading after the number stand in ink of a limit's size.
// A box taken round the number and the raised limits after it runs aslant of the letters; where
// the first look finds no rows, the strip is measured again along the line through the middles of
// the number's pieces.
std::optional<Split> split_of(const cv::Mat& img, const Line& l, const std::u32string& t, bool& glued) {
    std::optional<Split> found;
    std::optional<double> slope;
    const auto measure = [&](const Line& at, bool apart) {
        const Ink ink(img, at, t, STACK_ACROSS, [](std::size_t) { return false; });
        const std::vector<Part> pieces = apart ? touching_apart(ink.parts, at.height) : ink.parts;
        std::vector<const Part*> parts;
        for (const Part& p : pieces)
            if (p.r.height >= 0.15 * at.height) parts.push_back(&p);  // not specks and decimal points
        // limits between round brackets, taller than the number: the brackets are no part of
        // either row, and the limits are read between them
        const auto brackets = bracketed_pair(parts);
        if (brackets)
            std::erase_if(parts, [&](const Part* p) { return p == brackets->first || p == brackets->second; });
        double big = 0;
        for (const Part* p : parts) big = std::max<double>(big, p->r.height);
        if (big < 0.4 * at.height) return;
        // the number: the full-height pieces, from the strip's start; the limits: the pieces after
        // it, none over three quarters of its height, in a row above its middle and one below
        double main_end = -1, top = 1e9, bottom = -1;
        std::vector<double> mids;
        std::vector<const Part*> number;
        for (const Part* p : parts)
            if (p->r.height >= 0.8 * big) {
                main_end = std::max<double>(main_end, p->r.x + p->r.width);
                mids.push_back(p->r.y + p->r.height / 2.0);
                top = std::min<double>(top, p->r.y), bottom = std::max<double>(bottom, p->r.y + p->r.height);
                number.push_back(p);
            }
        if (main_end < 0) return;
        const double mid = kv::stats::median(mids);
        if (!slope) {
            // Limits written small after the number and read into it as its digits ('Ø420.039'
            // for Ø42 +0.039/0): a piece after the number's full-height pieces, of a limit's size,
            // in a cell read as a digit.
            for (const Part* p : parts) {
                if (p->r.x + p->r.width <= main_end + 0.05 * big || p->r.height < 0.45 * big ||
                    p->r.height > 0.75 * big)
                    continue;
                const double c = p->r.x + p->r.width / 2.0;
                for (std::size_t k = 0; k < t.size(); ++k)
                    if (ink.edge[k] <= c && c < ink.edge[k + 1] && t[k] >= U'0' && t[k] <= U'9') glued = true;
            }
            // the slope of the middles of the number's pieces, where two or more stand apart (their
            // middles spread by more than 0.3 of their height)
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (const Part* p : number) {
                const double x = p->r.x + p->r.width / 2.0, y = p->r.y + p->r.height / 2.0;
                sx += x, sy += y, sxx += x * x, sxy += x * y;
            }
            const double k = static_cast<double>(number.size()), spread = k * sxx - sx * sx;
            slope = number.size() >= 2 && spread > k * k * 0.09 * big * big ? (k * sxy - sx * sy) / spread : 0.0;
        }
        bool ok = true;
        Row up, low;
        std::vector<int> row_of(pieces.size(), 0);  // 1 the upper row, 2 the lower one
        for (std::size_t j = 0; j < pieces.size(); ++j) {
            const Part& p = pieces[j];
            const double m = p.r.y + p.r.height / 2.0;
            if (brackets && (&p == brackets->first || &p == brackets->second)) continue;
            // what stands clear of the number's height is no part of it (an arrowhead)
            if (p.r.x + p.r.width <= main_end + 0.05 * big || m < top || m > bottom) continue;
            // a minus sign or a point only widens the row it stands in
            const bool small = p.r.height < 0.15 * at.height;
            if (!small && (p.r.height > 0.75 * big || p.r.x < main_end - 0.1 * big)) {
                ok = false;
                break;
            }
            if (m < mid - 0.12 * big)
                up.add(p.r), row_of[j] = 1;
            else if (m > mid + 0.12 * big)
                low.add(p.r), row_of[j] = 2;
            else if (!small) {
                ok = false;
                break;
            }
        }
        // both rows, side by side with each other, the upper one above the lower (limits that
        // touched overlap a little more)
        if (!ok || up.empty() || low.empty() || up.y1 > low.y0 + (apart ? 0.25 : 0.15) * big ||
            std::abs(up.x0 - low.x0) > 1.2 * big)
            return;
        Split sp{0, at, main_end, up, low};
        if (brackets) {
            if (brackets->first->r.x < main_end) return;
            sp.limits_from = brackets->first->r.x + brackets->first->r.width;
            sp.limits_to = brackets->second->r.x;
        }
        // What each strip read again leaves out: the number's the limits, a row's the number
        // and the other row (the specks and points among them stay), each a pixel wider.
        for (cv::Mat& m : sp.others) m = cv::Mat::zeros(ink.raw.size(), CV_8U);
        for (std::size_t j = 0; j < pieces.size(); ++j) {
            const Part& p = pieces[j];
            const bool small = p.r.height < 0.15 * at.height;
            for (int r = 0; r < 3; ++r)
                if (r == 0 ? row_of[j] != 0 : row_of[j] == 3 - r || (row_of[j] == 0 && !small))
                    sp.others[static_cast<std::size_t>(r)](p.r).setTo(255, p.mask);
        }
        for (cv::Mat& m : sp.others) cv::dilate(m, m, cv::Mat::ones(3, 3, CV_8U));
        found = std::move(sp);
    };
    measure(l, false);
    if (found || !glued) return found;
    // a tilt of more than about 2°, and not one of a line drawn across the letters
    const Line at = slope && std::abs(*slope) > 0.035 && std::abs(*slope) < 0.3 ? turned(l, *slope) : l;
    if (at.u != l.u) measure(at, false);
    // limits written close enough to touch the number or each other
    if (!found) measure(at, true);
    if (found) found->again = true;
    return found;
}

}  // namespace

bool whole_limit(const std::string& text) {
    static const kv::Regex re(R"(^(?:[+\-±−]\d+(?:[.,]\d+)?|0(?:[.,]0+)?)$)");
    return re.search(text).has_value();
}

std::vector<Line> stacked_limits(const cv::Mat& img, const std::vector<Line>& lines) {
    static const kv::Regex digit(R"(\d)");
    const double min_score = kv::config::number(cfg(), "min_text_score", "ocr");
    std::vector<Split> splits;
    // lines whose digits after the number are read from ink of a smaller size
    std::vector<bool> glued(lines.size(), false);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        const std::optional<std::u32string> entries = entry_text(l, 2);
        if (!entries || !digit.search(l.text)) continue;
        const std::u32string& t = *entries;
        if (std::any_of(t.begin(), t.end(), [](char32_t c) { return kv::text::is_cjk(c); })) continue;
        bool g = false;
        std::optional<Split> sp = split_of(img, l, t, g);
        glued[i] = g;
        if (!sp) continue;
        sp->line = i;
        splits.push_back(std::move(*sp));
    }
    if (splits.empty() && std::find(glued.begin(), glued.end(), true) == glued.end()) return lines;

    // the number and the two limits read again, each on its own strip
    std::vector<cv::Mat> strips;
    std::vector<std::array<double, 4>> boxes;  // c0, c1, r0, r1 in the line's strip
    for (const Split& sp : splits) {
        const Line& l = sp.at;
        const double rows = STACK_ACROSS * l.height;
        const auto row_box = [&](const Row& r) {
            // a row running to the strip's end was cut off by its box: half a height more; limits
            // found on a second look stand close to the number, and their box takes in none of it
            const double pad = 0.15 * (r.y1 - r.y0), more = r.x1 >= l.length - 2 ? 0.5 * l.height : 0.0;
            const double from = sp.again ? std::max(sp.limits_from, std::min(r.x0, sp.main_end)) : sp.limits_from;
            return std::array<double, 4>{std::max(r.x0 - 2 * pad, from),
                                         std::min(r.x1 + 2 * pad + more, sp.limits_to), r.y0 - pad, r.y1 + pad};
        };
        const std::array<std::array<double, 4>, 3> three{
            std::array<double, 4>{0, sp.main_end + 0.1 * l.height, 0, rows}, row_box(sp.up), row_box(sp.low)};
        for (std::size_t j = 0; j < 3; ++j) {
            const auto& b = three[j];
            const double sc = (b[0] + b[1]) / 2 - l.length / 2, sr = (b[2] + b[3]) / 2 - rows / 2;
            const Vec2 c = strip_point(l, STACK_ACROSS, (b[0] + b[1]) / 2, (b[2] + b[3]) / 2);
            cv::Mat strip = crop(img, c, l.u, b[1] - b[0], b[3] - b[2]);
            // limits found on a second look stand close to the number or touch it: each strip is
            // read without the ink of the others
            if (sp.again) {
                const cv::Mat& leave = sp.others[j];
                const int ox = static_cast<int>(std::lround(sc + leave.cols / 2.0 - strip.cols / 2.0));
                const int oy = static_cast<int>(std::lround(sr + leave.rows / 2.0 - strip.rows / 2.0));
                const cv::Rect in = cv::Rect(ox, oy, strip.cols, strip.rows) & cv::Rect(0, 0, leave.cols, leave.rows);
                cv::Mat out = cv::Mat::zeros(strip.size(), CV_8U);
                if (in.area() > 0) leave(in).copyTo(out(in - cv::Point(ox, oy)));
                strip.setTo(cv::Scalar::all(255), out);
            }
            strips.push_back(strip);
            boxes.push_back(b);
        }
    }
    const std::vector<StripRead> reads = recognize(strips);
    std::vector<std::vector<Line>> parts_of_line(lines.size());
    for (std::size_t k = 0; k < splits.size() && 3 * k + 2 < reads.size(); ++k) {
        const Line& l = splits[k].at;
        std::vector<Line> three;
        for (std::size_t j = 0; j < 3; ++j) {
            const StripRead& r = reads[3 * k + j];
            const auto& b = boxes[3 * k + j];
            if (!(r.score >= min_score) || !digit.search(r.text)) break;
            three.push_back(part_line(l, STACK_ACROSS, b[0], b[1], b[2], b[3], r));
            if (j > 0) {
                const Row& row = j == 1 ? splits[k].up : splits[k].low;
                without_end_point(three.back(), row.x1 - (b[0] + b[1]) / 2, row.y1 - row.y0);
                // the limits' letter size is that of their row's ink, which stands close to the
                // number's and the other row's
                if (splits[k].again) three.back().em = (row.y1 - row.y0) / CAP_SHARE;
            }
        }
        if (three.size() != 3) continue;
        // A reading that took the limits in as digits, cut on a second look, is cut only where
        // the pieces bear it out: the number read again is what the reading starts with, and
        // each limit reads as one.
        const std::size_t i = splits[k].line;
        const auto limit = [&](const Line& p) { return whole_limit(no_spaces(p.text)); };
        if (splits[k].again &&
            (!starts_with_number(lines[i].text, three[0].text) || !limit(three[1]) || !limit(three[2])))
            continue;
        parts_of_line[i] = std::move(three);
    }
    std::vector<Line> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!parts_of_line[i].empty()) {
            out.insert(out.end(), parts_of_line[i].begin(), parts_of_line[i].end());
            continue;
        }
        out.push_back(lines[i]);
        if (glued[i]) doubt_glued_limits(out.back());
    }
    return out;
}

}  // namespace kv::ocr::detail
