// Page arithmetic of the built-in forms: the sheet height one printed page holds, where each
// copy of the form starts on the sheet, after which rows a page ends, and one print scale
// for the sheet. A copy is never cut by a page break; copies share a page (with a spacer row
// of `gap` points between them) as long as they fit; a copy taller than a page lowers the
// print scale down to min_scale, and a pair that misses a page by a little lowers it by at
// most a tenth of the sheet's own scale. Pure functions.
#pragma once
#include <optional>
#include <vector>

namespace kv::forms {

// Paper height and width in points by paper-size code (9 A4, 8 A3, 11 A5, 1 Letter); other
// codes count as A4, a missing or zero code as 9.
double paper_height(int code);
double paper_width(int code);

// Points of sheet rows one page holds at 100 %: (page height - (top + bottom) * 72) * 0.995;
// a margin that is absent or 0 counts as 0.75 in.
double page_points(std::optional<int> paper, bool landscape, std::optional<double> top,
                   std::optional<double> bottom);

struct Layout {
    std::vector<long long> starts;   // sheet row of each copy's row 1; the first is 1
    std::vector<long long> breaks;   // rows after which a page ends
    std::vector<long long> spacers;  // rows set to the gap's height
    int scale = 100;                 // per cent, fraction dropped
};

// n: rows of one copy; s0: the sheet's print scale (100 when absent/0); pts: page_points;
// gap: spacer height (0: every copy on a new page); low: min_scale; block_h: the height of
// every copy in print order (at least one).
Layout layout(long long n, double s0, double pts, double gap, double low, const std::vector<double>& block_h);

}  // namespace kv::forms
