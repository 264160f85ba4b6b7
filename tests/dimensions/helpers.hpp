// Small run and page fixtures for the dimension-extraction tests.
#pragma once
#include <cmath>
#include <string>
#include <vector>

#include "extract/dimensions.hpp"
#include "util/text.hpp"

namespace dimtest {

using TRun = kv::runs::Run;
using kv::pdfio::Char;

// A record of one dimension with its four required fields.
inline kv::dimensions::Dimension make_dim(kv::dimparse::ParsedDim parsed, kv::regions::Rect bbox, double angle,
                                         std::string main_text) {
    kv::dimensions::Dimension d;
    d.parsed = std::move(parsed);
    d.bbox = bbox;
    d.angle = angle;
    d.main_text = std::move(main_text);
    return d;
}

inline kv::dimensions::ExtractResult make_result(std::string file, kv::dimensions::PageKind kind) {
    kv::dimensions::ExtractResult r;
    r.file = std::move(file);
    r.kind = kind;
    return r;
}

// A run written at `angle` degrees whose first character's leading edge lies at (x, y) on the
// centre line; characters `h` high and 0.6 h wide; a U+0020 blank in `text` leaves a gap of
// one character and has no entry. Scores of all characters = `score`; `width` overrides the
// character width.
inline TRun make_run(const std::string& text, double x, double y, double h = 3.0, double angle = 0.0,
                    double size = -1.0, double score = 1.0, double width = -1.0) {
    const double w = width > 0 ? width : 0.6 * h;
    const double r = angle * M_PI / 180.0;
    const double ux = std::cos(r), uy = -std::sin(r);
    TRun run;
    run.text = text;
    run.angle = angle;
    run.size = size < 0 ? h : size;
    run.em = h;
    double along = 0.0;
    for (const std::string& ch : kv::text::chars(text)) {
        if (ch == " ") {
            along += w;
            continue;
        }
        const double cx = x + (along + w / 2) * ux;
        const double cy = y + (along + w / 2) * uy;
        // Axis-aligned loose box of the rotated character cell.
        const double hx = std::abs(ux) * w / 2 + std::abs(uy) * h / 2;
        const double hy = std::abs(uy) * w / 2 + std::abs(ux) * h / 2;
        Char c;
        c.text = ch;
        c.x0 = cx - hx;
        c.x1 = cx + hx;
        c.y0 = cy - hy;
        c.y1 = cy + hy;
        c.angle = angle;
        c.size = run.size;
        c.score = score;
        run.chars.push_back(c);
        run.advs.push_back(w);
        along += w;
    }
    return run;
}

}  // namespace dimtest
