// Text and line-work occupancy of one page on a 1 pt grid, as summed-area tables.
#pragma once
#include <cstdint>
#include <vector>

#include "pdfio.hpp"
#include "util/big_alloc.hpp"

namespace kv::placement {

// A summed-area table: (rows + 1) x (cols + 1) entries; entry (y, x) counts the set cells of
// the layer in rows < y and columns < x. Entries are 32-bit: a layer holds at most
// INT32_MAX cells (the occupancy grid far fewer), and the table is half the size.
struct Integral {
    int rows = 0;  // layer rows
    int cols = 0;  // layer columns
    kv::BigBuffer<int32_t> v;
    int64_t at(int y, int x) const { return v[static_cast<std::size_t>(y) * (cols + 1) + x]; }
};


// Cells of both layers before summing, row-major, w x h: bit 1 text, bit 2 line work.
using Layer = kv::BigVector<uint8_t>;

class Occupancy {
public:
    explicit Occupancy(const pdfio::PageData& page);

    int w = 0;  // columns: ceil(width) + 1
    int h = 0;  // rows: ceil(height) + 1
    Integral text_ii;
    Integral line_ii;

    // Set cells within (x0, y0, x1, y1), the rectangle rounded outward to whole cells.
    int64_t count(const Integral& ii, double x0, double y0, double x1, double y1) const;

private:
    // Marks the cells a segment passes through as line work.
    void draw(Layer& layer, const pdfio::Segment& s) const;
};

}  // namespace kv::placement
