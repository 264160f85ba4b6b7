/*
 * Computes a median by sorting its own by-value copy, so the caller's list keeps its order.
 */
#include "util/stats.hpp"

#include <algorithm>

namespace kv::stats {

double median(std::vector<double> v) {
    const std::size_t n = v.size();
    if (n == 0) return 0.0;
    std::sort(v.begin(), v.end());
    if (n % 2 == 1) return v[n / 2];
    return (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace kv::stats
