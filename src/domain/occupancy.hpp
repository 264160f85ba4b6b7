// Text and line-work occupancy of one page on a 1 pt grid.
#pragma once
#include <cstdint>
#include <vector>

#include "pdfio/pdfio.hpp"
#include "util/big_alloc.hpp"

namespace kv::placement {

// Cells of both layers, row-major, w x h: bit 1 text, bit 2 line work.
using Layer = kv::BigVector<uint8_t>;

class Occupancy {
public:
    explicit Occupancy(const pdfio::PageData& page);

    int w = 0;  // columns: ceil(width) + 1
    int h = 0;  // rows: ceil(height) + 1
    Layer cells;

    struct Counts {
        int64_t text = 0;
        int64_t line = 0;
    };
    // Set cells of each layer within (x0, y0, x1, y1), the rectangle rounded outward to whole
    // cells. Counted from the cells themselves: the squares asked about are a few hundred
    // cells, and a summed-area table of the page would cost more to build than all the
    // questions a page's balloons ask.
    Counts count(double x0, double y0, double x1, double y1) const;

private:
    // Marks the cells a segment passes through as line work.
    void draw(const pdfio::Segment& s);
};

}  // namespace kv::placement
