/*
 * Files ids under each grid cell their box meets, and answers a query with the ids of the cells it
 * meets plus those kept in a separate list for boxes without a usable cell range. A query draws a
 * new round number and stamps each id it takes, so an id found in several cells is returned once.
 */
#include "util/box_index.hpp"

#include <algorithm>
#include <cmath>

namespace kv::util {

namespace {
// Cell numbers stay within 2^30 either way, so key() can pack two into 64 bits and the cell-count
// products, at most about 2^62, fit in long long.
constexpr double LIMIT = 1 << 30;
}  // namespace

// floor puts -1 in cell -1, where truncation would give 0. NaN would pass through clamp, so
// callers test for finite values first.
long long BoxIndex::cell(double v) { return static_cast<long long>(std::clamp(std::floor(v / CELL), -LIMIT, LIMIT)); }

void BoxIndex::add(std::size_t id, double x0, double y0, double x1, double y1) {
    const double lx = std::min(x0, x1), hx = std::max(x0, x1), ly = std::min(y0, y1), hy = std::max(y0, y1);
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) {
        everywhere_.push_back(id);
        return;
    }
    const long long c0 = cell(lx), c1 = cell(hx), r0 = cell(ly), r1 = cell(hy);
    // A box from 0 to 2048 both ways spans 65 x 65 = 4225 cells, over the limit, and is listed
    // once instead.
    if ((c1 - c0 + 1) * (r1 - r0 + 1) > MAX_CELLS_PER_ITEM) {
        everywhere_.push_back(id);
        return;
    }
    for (long long r = r0; r <= r1; ++r)
        for (long long c = c0; c <= c1; ++c) cells_[key(c, r)].push_back(id);
}

std::vector<std::size_t> BoxIndex::query(double x0, double y0, double x1, double y1) {
    ++round_;
    std::vector<std::size_t> out;
    auto take = [&](std::size_t id) {
        if (stamp_[id] != round_) {
            stamp_[id] = round_;
            out.push_back(id);
        }
    };
    for (std::size_t id : everywhere_) take(id);
    if (std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1) && x0 <= x1 && y0 <= y1) {
        const long long c0 = cell(x0), c1 = cell(x1), r0 = cell(y0), r1 = cell(y1);
        // A box wider than the filled cells are many walks the filled cells instead.
        if ((c1 - c0 + 1) * (r1 - r0 + 1) <= static_cast<long long>(cells_.size())) {
            for (long long r = r0; r <= r1; ++r)
                for (long long c = c0; c <= c1; ++c) {
                    auto it = cells_.find(key(c, r));
                    if (it != cells_.end())
                        for (std::size_t id : it->second) take(id);
                }
        } else {
            for (const auto& [k, ids] : cells_)
                if (meets(k, c0, c1, r0, r1))
                    for (std::size_t id : ids) take(id);
        }
    } else {
        for (const auto& [k, ids] : cells_)
            for (std::size_t id : ids) take(id);
    }
    // The hash map yields cells in no set order.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace kv::util
