// Fitting a text into a form cell without rendering: a width model of the forms' monospaced
// font (a character beyond ASCII is one em wide, any other half an em; an em is pt * 96 / 72
// pixels), a line count that breaks as spreadsheet programs do (CJK after any character, a
// run of ASCII as one word that may break after "-" or "/"), and the decision whether a cell
// keeps its text as it is, shrinks it to the cell's width, or wraps it at a smaller font in
// a taller row. Pure functions; the workbook side (cell width, font, alignment) is in
// fill_cells.hpp.
//
// The row a wrapped text needs is counted twice: in SimSun, which the forms name, and as a
// spreadsheet program without SimSun prints it (LibreOffice on Linux): Latin letters, digits
// and signs in DejaVu Sans, each wider than half an em ("+" is 0.84 em), in a cell whose
// margins take PRINT_MARGIN pixels more (measured: a 9-unit column at 10 pt holds at most
// about 55 pixels of text there, not 62). The row takes the larger count, so a text is never
// cut off at the bottom of its cell; at worst the row is a line taller than it needs.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kv::forms {

inline constexpr double LINE = 1.3;          // line height as a multiple of the font size
inline constexpr double PRINT_MARGIN = 6.0;  // pixels, see above

bool wide(char32_t ch);
double text_px(std::string_view text, double pt);
// Lines that `text` takes at font size pt in `avail` pixels, in SimSun.
int wrap_lines(std::string_view text, double pt, double avail);
// The lines the row is given for `text`: the larger of wrap_lines and the count in DejaVu Sans
// in `avail` - PRINT_MARGIN pixels.
int lines(std::string_view text, double pt, double avail);

enum class FitAction { keep, shrink, wrap };

struct FitResult {
    FitAction action = FitAction::keep;
    std::optional<double> font_size;  // set when the font size changes
    std::optional<double> height;     // the row height (points) the row must grow to
};

// pt: the cell's font size; avail: the cell's width minus its margin (pixels); row_h: its
// row's height (points); small: the smallest font size allowed (read only when wrapping).
FitResult fit_text(std::string_view text, double pt, double avail, double row_h, bool allow_wrap,
                   double small);

}  // namespace kv::forms
