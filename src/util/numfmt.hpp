// Number formatting and parsing as the rules of the system state them
// (they follow Python's conventions: %g, round() half-even, repr of floats).
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kv::num {

// printf "%g" with the given precision (6 significant digits by default).
std::string fmt_g(double v, int precision = 6);
// "%.Nf".
std::string fmt_f(double v, int decimals);
// Python's round(v, ndigits): half-even on the exact binary value.
double py_round(double v, int ndigits);
inline double round6(double v) { return py_round(v, 6); }
// Python's round(v) to an integer, half-even; refuses non-finite values and values outside
// the range of long long with a ValueError.
long long py_round_int(double v);
// Python's repr(float): shortest text that reads back to the same double
// ("0.1", "100.0", "1e-05", "1e+16", "inf", "nan").
std::string py_repr(double v);
// Python's str(int).
std::string int_str(long long v);
// Python's str(v + 1) and str(-v), exact at the limits of long long where the arithmetic
// itself would overflow: the 1-based number of an index, and a count from the end.
std::string plus_one_str(long long v);
std::string negated_str(long long v);
// Text for people: like fmt_g, but a negative zero reads "0".
std::string for_people(double v, int precision = 6);

// Python's float(text): surrounding whitespace allowed, any Unicode decimal digits,
// "inf"/"nan" in any case, underscores between digits. None when it is no number.
std::optional<double> parse_float(std::string_view s);
// Python's int(text) for base 10.
std::optional<long long> parse_int(std::string_view s);

// Checked double -> integer conversion: none for NaN, infinities and out-of-range values.
std::optional<long long> to_int_checked(double v);

}  // namespace kv::num
