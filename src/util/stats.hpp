// Small statistics over lists of numbers.
#pragma once
#include <vector>

namespace kv::stats {

// The middle value of the sorted list, or the mean of the two middle values for an even count;
// 0 for an empty list. NaN values are not expected (their place in the order is unspecified).
double median(std::vector<double> values);

}  // namespace kv::stats
