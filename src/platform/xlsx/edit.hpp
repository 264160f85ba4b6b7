// Editing a workbook beyond cell values, for the report writers: new workbooks, cell formats
// (a copy of one cell's format with a changed font size or alignment, applying to that cell
// alone), fonts, fills and borders for new formats, formulas, row heights, column widths,
// merged ranges, page setup and margins, manual row breaks, the print area and print titles,
// conditional formats of the expression kind with their differential formats, copying rows
// inside a sheet, copying a whole sheet (with its pictures and drawings, comments,
// conditional formats, validations, page setup, print area and titles) and removing one.
//
// Everything works on the workbook's XML parts (xlsx.hpp's object model). Structural changes
// (new rows, copied rows or sheets, removed sheets) leave the workbook's read model behind:
// call `reloaded` before reading cells or writing values with Sheet::set again. Changes of
// formats, heights, conditional formats and print settings of rows that exist keep it valid.
//
// Failures: addresses outside A1:XFD1048576 raise ValueError; a broken part raises the
// package's error; a sheet title that a workbook already has (without regard to case), or one
// that sheet titles may not hold, raises ValueError.
#pragma once
#include <pugixml.hpp>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/xlsx/xlsx.hpp"

namespace kv::xlsx {

// The workbook read again from its own bytes (every read model refreshed).
Workbook reloaded(Workbook& wb, const std::string& display_name = "工作簿");

// A new workbook with one empty sheet, its styles part holding the default formats. The
// default font is Arial 10 pt, whose digit is 7 pixels wide: column widths count in it.
Workbook new_workbook(const std::string& sheet_title);

// The bytes of a ZIP package rewritten with every member's time stamp fixed (1980-01-01), in
// the same order, so equal content gives equal bytes.
std::string reproducible_zip(const std::string& bytes);

// ---- formats ------------------------------------------------------------------------------

struct FontSpec {
    std::string name = "宋体";
    double size = 11.0;
    bool bold = false;
    std::optional<std::string> color;  // ARGB
    bool operator<(const FontSpec& o) const {
        return std::tie(name, size, bold, color) < std::tie(o.name, o.size, o.bold, o.color);
    }
};

struct AlignSpec {
    std::string horizontal;  // "" (general), "left", "center", "right"
    std::string vertical;    // "" (bottom), "center", "top"
    bool wrap = false;
    bool shrink = false;
    bool operator<(const AlignSpec& o) const {
        return std::tie(horizontal, vertical, wrap, shrink) < std::tie(o.horizontal, o.vertical, o.wrap, o.shrink);
    }
};

// The styles part of a workbook, parsed once; `flush` writes it back into the package.
class Styles {
public:
    explicit Styles(Workbook& wb);
    Styles(const Styles&) = delete;
    Styles& operator=(const Styles&) = delete;

    // Font size of a cell format (0 when its font has none) and its alignment flags.
    double font_size(int xf) const;
    bool wrap(int xf) const;
    bool shrink(int xf) const;
    // A copy of format xf with the font size changed / with wrap and shrink set; the same
    // index again for the same change of the same format.
    int with_font_size(int xf, double size);
    int with_alignment(int xf, bool wrap, bool shrink);

    // New records for new formats.
    int font(const FontSpec& f);
    int solid_fill(const std::string& argb);
    int thin_border();
    int xf(int font, int fill, int border, const AlignSpec& align);
    // A differential format: bold font in `font_argb`, with a solid fill (fgColor and bgColor
    // both `fill_argb`) when one is given.
    int dxf(const std::string& font_argb, const std::optional<std::string>& fill_argb);

    void flush();

private:
    Workbook& wb_;
    std::string part_;
    pugi::xml_document doc_;
    std::vector<pugi::xml_node> fonts_, xfs_;
    std::map<std::tuple<int, int, int, int>, int> derived_;  // (xf, kind, a, b) -> new xf
    std::map<FontSpec, int> font_ids_;
    std::map<std::string, int> fill_ids_;
    std::optional<int> border_id_;
    std::map<std::tuple<int, int, int, AlignSpec>, int> xf_ids_;
    bool dirty_ = false;
    pugi::xml_node section(const char* name);
    int append_xf(pugi::xml_node copy_of);
};

// The format index of a cell (0 for a cell that is not in the file or has none).
int cell_xf(Sheet& ws, int row, int col);
// Sets the format of a cell that is in the file (ValueError for one that is not).
void set_cell_xf(Sheet& ws, int row, int col, int xf);
// (column, format index) of every cell of the row that has a format other than 0, by column.
std::vector<std::pair<int, int>> row_formats(Sheet& ws, int row);

// ---- cells, rows, columns ------------------------------------------------------------------

// Writes a formula ("=" included or not) into the cell, without a cached value, and asks
// for recalculation on load.
void set_formula(Workbook& wb, Sheet& ws, int row, int col, const std::string& formula);
// The formula text of a cell, "" when it holds none.
std::string formula_of(Sheet& ws, int row, int col);

// Whether the sheet's data holds a record for the row.
bool has_row(Sheet& ws, int row);
// The height recorded for a row (none without a record or height); never creates a record.
std::optional<double> row_height(Sheet& ws, int row);
void set_row_height(Sheet& ws, int row, double points);
// Width of the column record covering `col` (none without one).
std::optional<double> col_width(Sheet& ws, int col);
void set_col_width(Sheet& ws, int min, int max, double width);
std::optional<double> default_row_height(Sheet& ws);
std::optional<double> default_col_width(Sheet& ws);

// Merged ranges as the sheet's XML holds them now, in order.
std::vector<MergedRange> merges(Sheet& ws);
void add_merge(Sheet& ws, const MergedRange& m);

// Copies rows 1..n (cells with values and formats, row records, merged ranges lying within
// them) so that row 1 lands on row dst; covered cells of merged ranges carry no value.
void copy_rows(Sheet& ws, int n, int dst);

// ---- page ----------------------------------------------------------------------------------

struct PageInfo {
    std::optional<int> paper;
    std::string orientation;
    std::optional<int> scale;
    std::optional<double> top, bottom;
};
PageInfo page_info(Sheet& ws);
void set_page_setup(Sheet& ws, int paper, const std::string& orientation);
void set_print_scale(Sheet& ws, int scale);
void set_margins(Sheet& ws, double left, double right, double top, double bottom, double header, double footer);
void add_row_break(Sheet& ws, int row);
std::vector<int> row_breaks(Sheet& ws);
// "A1:K30" as the sheet's print area; `rows` "1:3" as its print titles.
void set_print_area(Workbook& wb, std::size_t sheet_index, const std::string& range);
void set_print_titles(Workbook& wb, std::size_t sheet_index, const std::string& rows);
std::optional<std::string> defined_name(Workbook& wb, std::size_t sheet_index, const std::string& name);

// A conditional format of the expression kind on `sqref` with the differential format dxf;
// its priority follows the sheet's rules so far.
void add_expression_format(Sheet& ws, const std::string& sqref, const std::string& formula, int dxf);

// ---- sheets --------------------------------------------------------------------------------

// Copies sheet `index` as a new sheet titled `title` at `position`: cells, rows, columns,
// merges, conditional formats, validations, margins, page setup, print options, pictures and
// shapes (drawing), comments, print area and print titles; not tables or charts, not the
// selected-tab flag. Returns the new sheet's position. Call `reloaded` afterwards.
std::size_t copy_sheet(Workbook& wb, std::size_t index, const std::string& title, std::size_t position);
// Removes sheet `index` with its parts, relationships, content types and defined names.
void remove_sheet(Workbook& wb, std::size_t index);

}  // namespace kv::xlsx
