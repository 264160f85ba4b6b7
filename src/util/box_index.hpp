// Items with a box, bucketed on a coarse grid of 32-point cells, so that a question about one
// place looks only at the items near it instead of at every item of the page.
//
// An item whose box is not finite, or spans very many cells, is answered by every query. Ids
// are 0 .. n-1 as given at construction; an id may be added more than once (with boxes that
// differ), and a query still answers it once. Nothing fails; a query box that is not finite or
// is turned inside out answers every item.
#pragma once
#include <cstddef>
#include <unordered_map>
#include <vector>

namespace kv::util {

class BoxIndex {
public:
    explicit BoxIndex(std::size_t n) : stamp_(n, 0) {}

    // Files item `id` (below n) under the cells its box [x0, x1] x [y0, y1] meets; the corners
    // may come in either order.
    void add(std::size_t id, double x0, double y0, double x1, double y1);

    // Every item whose box may meet [x0, x1] x [y0, y1], each once, in ascending id order.
    std::vector<std::size_t> query(double x0, double y0, double x1, double y1);

private:
    static constexpr double CELL = 32.0;
    static constexpr long long MAX_CELLS_PER_ITEM = 4096;

    static long long cell(double v);
    static long long key(long long c, long long r) { return (c + (1LL << 31)) << 32 | (r + (1LL << 31)); }
    static bool meets(long long k, long long c0, long long c1, long long r0, long long r1) {
        const auto bits = static_cast<unsigned long long>(k);
        const long long c = static_cast<long long>(bits >> 32) - (1LL << 31);
        const long long r = static_cast<long long>(bits & 0xFFFFFFFFULL) - (1LL << 31);
        return c0 <= c && c <= c1 && r0 <= r && r <= r1;
    }

    std::unordered_map<long long, std::vector<std::size_t>> cells_;
    std::vector<std::size_t> everywhere_;
    std::vector<unsigned> stamp_;
    unsigned round_ = 0;
};

}  // namespace kv::util
