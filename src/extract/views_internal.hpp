// View splitting, inside the module: the grids and steps that only views.cpp and its tests use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "extract/views.hpp"
#include "util/big_alloc.hpp"

namespace kv::views {

// A true/false grid, row-major: cells[row * cols + col] non-zero where set.
struct BoolGrid {
    std::size_t rows = 0;
    std::size_t cols = 0;
    kv::BigVector<std::uint8_t> cells;

    BoolGrid() = default;
    BoolGrid(std::size_t rows_, std::size_t cols_) : rows(rows_), cols(cols_), cells(rows_ * cols_, 0) {}

    bool at(std::size_t row, std::size_t col) const { return cells[row * cols + col] != 0; }
    void set(std::size_t row, std::size_t col, bool v = true) { cells[row * cols + col] = v ? 1 : 0; }
    bool operator==(const BoolGrid&) const = default;
};

// The label array of `label_blobs`: 0 on unset cells, the blob's label on set cells.
struct LabelGrid {
    std::size_t rows = 0;
    std::size_t cols = 0;
    kv::BigVector<std::int32_t> cells;

    LabelGrid() = default;
    LabelGrid(std::size_t rows_, std::size_t cols_) : rows(rows_), cols(cols_), cells(rows_ * cols_, 0) {}

    std::int32_t at(std::size_t row, std::size_t col) const { return cells[row * cols + col]; }
    bool operator==(const LabelGrid&) const = default;
};

// Grows every set cell into a (2r+1) x (2r+1) square, cut at the grid's edges. r = 0 (or a
// negative r) returns an unchanged copy.
BoolGrid dilate(const BoolGrid& g, long long r);

// Labels every 4-connected blob of set cells: label = id of the blob's root run + 1 (runs
// numbered row by row, left to right); labels are not renumbered.
LabelGrid label_blobs(const BoolGrid& grid);

// For a slanted stroke: its sample count max(2, ceil(len / half) + 1), or 0 when its length
// is not finite or beyond `longest`, both as its exact length (Segment::length) decides them.
// sqrt(dx² + dy²) lies within a few units in the last place of that length; where a margin
// of 1e-12 either way changes neither answer, it decides without computing the length.
long long slanted_samples(const kv::pdfio::Segment& s, double longest, double half);

// Sets the `index` of every view in `views` to its 1-based place in reading order and
// returns the views in that order. `views` keeps its own order and length.
// `overlap`: share of the smaller of two heights that must be shared to stand in one row.
std::vector<View> order_views(std::vector<View>& views, double overlap);

}  // namespace kv::views
