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
#include "pdfio/pdfio.hpp"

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

// Cuts the page into views. `boxes` are the boxes to assign (the page's dimension boxes, in
// the order of its dimension list); `exclude` are regions whose line work and picture ink
// take no part (tables, then the technical-requirements block). Returns the views in reading
// order, indexes from 1, page 0; every box is a member of exactly one view, and only views
// that received a box are returned. Changes none of its inputs.
// Errors: configuration errors of the loader (missing file, section or key); ValueError for
// a page size or configuration value that cannot make a grid.
std::vector<View> split_views(const kv::pdfio::PageData& page, const std::vector<Rect>& boxes,
                              const std::vector<Rect>& exclude);

// Euclidean distance between two rectangles, 0 when they touch or overlap. Edges are taken
// as given, never swapped.
double rect_gap(const Rect& a, const Rect& b);

}  // namespace kv::views
