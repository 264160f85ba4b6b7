// Text recognition: two limits stacked in one box and read as one line, taken apart into
// their rows.
#include <algorithm>
#include <array>
#include <cmath>

#include "recognition/ink.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::ocr::detail {

std::vector<Line> limit_rows(const cv::Mat& img, const std::vector<Line>& lines) {
    static const kv::Regex number(R"(^[+\-±−]?\d+(?:[.,]\d*)?$|^[+\-±−]?[.,]\d+$)");
    const auto& c = cfg();
    const double min_score = kv::config::number(c, "min_text_score", "ocr");
    const double single_min = kv::config::number(c, "single_char_min_score", "ocr");
    // a row of ink across the strip: its extent, and its tallest piece
    struct Band {
        double x0 = 1e9, x1 = -1, y0 = 1e9, y1 = -1, tallest = 0;
    };
    struct Frame {
        Vec2 u;
        double length, height;  // the box's extent along and across u
        Band up, low;
    };
    struct Split {
        std::size_t line;
        std::vector<Frame> frames;
    };
    std::vector<Split> splits;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        const std::string t = no_spaces(kv::text::strip(l.text));
        if (kv::text::length(t) > 8 || !number.search(t) || !(l.height > 0) || !(l.length > 0)) continue;
        // A box about as high as long may have been read a quarter turn round.
        std::vector<Frame> frames{{l.u, l.length, l.height, {}, {}}};
        if (l.length < 1.5 * l.height) {
            frames.push_back({{-l.u.second, l.u.first}, l.height, l.length, {}, {}});
            frames.push_back({{l.u.second, -l.u.first}, l.height, l.length, {}, {}});
        }
        Split sp{i, {}};
        for (Frame& f : frames) {
            // The rows, told by the pieces of ink whose heights overlap: exactly two, each
            // between a quarter and two thirds of the box high, starting level with each other.
            const cv::Mat strip = crop(img, l.center, f.u, f.length, f.height);
            const double row = f.height / 2;
            const std::vector<Part> parts =
                parts_of(ink_without_rules(strip, row), 4.0, std::max(4.0, 0.004 * row * row));
            std::vector<Band> bands;
            std::vector<const Part*> by_top;
            for (const Part& p : parts) by_top.push_back(&p);
            std::stable_sort(by_top.begin(), by_top.end(),
                             [](const Part* a, const Part* b) { return a->r.y < b->r.y; });
            for (const Part* p : by_top) {
                if (bands.empty() || p->r.y >= bands.back().y1) bands.emplace_back();
                Band& b = bands.back();
                b.x0 = std::min<double>(b.x0, p->r.x), b.x1 = std::max<double>(b.x1, p->r.x + p->r.width);
                b.y0 = std::min<double>(b.y0, p->r.y), b.y1 = std::max<double>(b.y1, p->r.y + p->r.height);
                b.tallest = std::max<double>(b.tallest, p->r.height);
            }
            if (bands.size() != 2) continue;
            const Band &up = bands[0], &low = bands[1];
            const auto fits = [&](const Band& b) {
                const double h = b.y1 - b.y0;
                return h >= 0.25 * f.height && h <= 0.67 * f.height && b.tallest >= 0.6 * h;
            };
            if (!fits(up) || !fits(low) || std::abs(up.x0 - low.x0) > std::max(up.y1 - up.y0, low.y1 - low.y0))
                continue;
            f.up = up, f.low = low;
            sp.frames.push_back(f);
        }
        if (!sp.frames.empty()) splits.push_back(std::move(sp));
    }
    if (splits.empty()) return lines;

    // Each row read again on its own strip; a frame whose two rows both read as limits splits the
    // line, where it is the only such frame.
    std::vector<cv::Mat> strips;
    const auto row_box = [](const Frame& f, const Band& b) {
        const double pad = 0.15 * (b.y1 - b.y0);
        return std::array<double, 4>{std::max(b.x0 - 2 * pad, 0.0), std::min(b.x1 + 2 * pad, f.length),
                                     std::max(b.y0 - pad, 0.0), std::min(b.y1 + pad, f.height)};
    };
    // the line's box as frame f measures it
    const auto framed = [](const Line& l, const Frame& f) {
        Line t = l;
        t.u = f.u;
        t.angle = angle_of(f.u);
        t.length = f.length;
        t.height = f.height;
        return t;
    };
    for (const Split& sp : splits)
        for (const Frame& f : sp.frames)
            for (const Band* b : {&f.up, &f.low}) {
                const auto box = row_box(f, *b);
                const Vec2 c =
                    strip_point(framed(lines[sp.line], f), 1.0, (box[0] + box[1]) / 2, (box[2] + box[3]) / 2);
                strips.push_back(crop(img, c, f.u, box[1] - box[0], box[3] - box[2]));
            }
    const std::vector<StripRead> reads = recognize(strips);
    std::vector<std::vector<Line>> rows_of(lines.size());
    std::size_t k = 0;
    for (const Split& sp : splits) {
        const Line& l = lines[sp.line];
        std::vector<Line> found;
        int taken = 0;
        for (const Frame& f : sp.frames) {
            std::vector<Line> two;
            for (const Band* b : {&f.up, &f.low}) {
                if (k >= reads.size()) break;
                const StripRead& r = reads[k++];
                const std::string text = no_spaces(kv::text::strip(r.text));
                const double need = kv::text::length(text) == 1 ? single_min : min_score;
                if (!(r.score >= need) || !whole_limit(kv::text::halfwidth(text))) continue;
                const auto box = row_box(f, *b);
                two.push_back(part_line(framed(l, f), 1.0, box[0], box[1], box[2], box[3], r));
            }
            if (two.size() == 2) ++taken, found = std::move(two);
        }
        if (taken == 1) rows_of[sp.line] = std::move(found);
    }
    std::vector<Line> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (rows_of[i].empty()) out.push_back(lines[i]);
        else out.insert(out.end(), rows_of[i].begin(), rows_of[i].end());
    }
    return out;
}

}  // namespace kv::ocr::detail
