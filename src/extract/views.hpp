// Drawing views: cuts one page into its views (connected blobs of line work and dimension
// boxes on a coarse grid), gives every dimension box to exactly one view and numbers the
// views in reading order (rows from top to bottom, left to right within a row).
//
// Configuration: section `views` of config/balloon.json (`cell_pt`, `join_gap_pt`,
// `min_view_area_ratio`, `same_row_overlap`), read at every call of split_views.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "extract/regions.hpp"
#include "pdfio.hpp"

namespace kv::views {

using Rect = kv::regions::Rect;

// One drawing view on one page. The field names are the keys of a view in the plan file.
struct View {
    int index = 0;              // 1-based place in the page's reading order
    Rect bbox{};                // the view's box (x0, y0, x1, y1) in page points
    std::vector<int> members;   // positions of the view's boxes in the list given to split_views, ascending
    int page = 0;               // page number counted from 0 (set by the page pipeline)

    bool operator==(const View&) const = default;
};

// A true/false grid, row-major: cells[row * cols + col] non-zero where set.
struct BoolGrid {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<std::uint8_t> cells;

    BoolGrid() = default;
    BoolGrid(std::size_t rows_, std::size_t cols_) : rows(rows_), cols(cols_), cells(rows_ * cols_, 0) {}

    bool at(std::size_t row, std::size_t col) const { return cells[row * cols + col] != 0; }
    void set(std::size_t row, std::size_t col, bool v = true) { cells[row * cols + col] = v ? 1 : 0; }
    bool operator==(const BoolGrid&) const = default;
};

// The label array of `_label`: 0 on unset cells, the blob's label on set cells.
struct LabelGrid {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<std::int32_t> cells;

    LabelGrid() = default;
    LabelGrid(std::size_t rows_, std::size_t cols_) : rows(rows_), cols(cols_), cells(rows_ * cols_, 0) {}

    std::int32_t at(std::size_t row, std::size_t col) const { return cells[row * cols + col]; }
    bool operator==(const LabelGrid&) const = default;
};

// Cuts the page into views. `boxes` are the boxes to assign (the page's dimension boxes, in
// the order of its dimension list); `exclude` are regions whose line work and picture ink
// take no part (tables, then the technical-requirements block). Returns the views in reading
// order, indexes from 1, page 0; every box is a member of exactly one view, and only views
// that received a box are returned. Changes none of its inputs.
// Errors: configuration errors of the loader (missing file, section or key); ValueError for
// a page size or configuration value that cannot make a grid.
std::vector<View> split_views(const kv::pdfio::PageData& page, const std::vector<Rect>& boxes,
                              const std::vector<Rect>& exclude);

// Grows every set cell into a (2r+1) x (2r+1) square, cut at the grid's edges. r = 0 (or a
// negative r) returns an unchanged copy.
BoolGrid _dilate(const BoolGrid& g, long long r);

// Labels every 4-connected blob of set cells: label = id of the blob's root run + 1 (runs
// numbered row by row, left to right); labels are not renumbered.
LabelGrid _label(const BoolGrid& grid);

// Euclidean distance between two rectangles, 0 when they touch or overlap. Edges are taken
// as given, never swapped.
double _rect_gap(const Rect& a, const Rect& b);

// Sets the `index` of every view in `views` to its 1-based place in reading order and
// returns the views in that order. `views` keeps its own order and length.
// `overlap`: share of the smaller of two heights that must be shared to stand in one row.
std::vector<View> _reading_order(std::vector<View>& views, double overlap);

}  // namespace kv::views
