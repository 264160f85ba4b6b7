/*
 * Turns doubles and integers into text and back by Python's conventions, keeping no state of its
 * own. Formatting uses snprintf for the general and fixed forms, while py_repr takes the shortest
 * digits from to_chars and places the point itself. Parsing first normalises the text in clean,
 * then converts it, and reports bad input as an empty optional. py_round_int reports its failures
 * by throwing ValueError instead.
 */
#include "util/numfmt.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "util/errors.hpp"
#include "util/text.hpp"

namespace kv::num {

std::string fmt_g(double v, int precision) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    return buf;
}

// The largest double has 309 digits before the point, so any value fits with up to 200 decimals;
// snprintf cuts a longer text.
std::string fmt_f(double v, int decimals) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

double py_round(double v, int ndigits) {
    if (!std::isfinite(v)) return v;
    if (ndigits > 300 || ndigits < -300) return v;
    if (ndigits >= 0) {
        // glibc's printf rounds the exact binary value, with ties to even.
        char buf[512];
        // A text too long for the buffer loses only zeros, since doubles that large have no
        // fraction. Reading it back gives the nearest double: 2.675 is stored slightly below the
        // tie, so two digits give 2.67.
        std::snprintf(buf, sizeof buf, "%.*f", ndigits, v);
        double r = std::strtod(buf, nullptr);
        if (r == 0.0) return std::copysign(0.0, v);
        return r;
    }
    // Rounds left of the point: 1250 with ndigits -2 gives p = 100, 12.5 goes to the even 12, and
    // the result is 1200.
    double p = std::pow(10.0, -ndigits);
    double r = std::nearbyint(v / p) * p;
    return r;
}

long long py_round_int(double v) {
    if (!std::isfinite(v)) throw ValueError("数值不是有限数，无法取整");
    double r = std::nearbyint(v);
    auto i = to_int_checked(r);
    if (!i) throw ValueError("数值太大，无法取整");
    return *i;
}

std::optional<long long> to_int_checked(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    // The bound is 2^63, because LLONG_MAX itself has no double; -2^63 is exact and so allowed.
    // Casting a value outside the range would be undefined. Inside it the cast truncates, 2.9 to
    // 2.
    if (v >= 9.2233720368547758e18 || v < -9.2233720368547758e18) return std::nullopt;
    return static_cast<long long>(v);
}

std::string py_repr(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";
    // Shortest round-trip digits in scientific form, then laid out as Python does:
    // exponent below -4 or at least 16 gives scientific notation.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    bool neg = sci[0] == '-';
    if (neg) sci.erase(0, 1);
    std::size_t e = sci.find('e');
    std::string mant = sci.substr(0, e);
    int exp = std::stoi(sci.substr(e + 1));
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    std::string out;
    if (exp < -4 || exp >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += eb;
    } else if (exp < 0) {
        out = "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    } else {
        // 123.45 has digits 12345 and exp 2, so the point goes after three digits. 100 has the
        // single digit 1 and gets two zeros and ".0".
        std::size_t intlen = static_cast<std::size_t>(exp) + 1;
        if (digits.size() <= intlen) {
            out = digits + std::string(intlen - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, intlen) + "." + digits.substr(intlen);
        }
    }
    return neg ? "-" + out : out;
}

std::string int_str(long long v) { return std::to_string(v); }

std::string plus_one_str(long long v) {
    if (v < 0) return std::to_string(v + 1);
    // Unsigned addition gives 9223372036854775808 for LLONG_MAX, where signed addition would
    // overflow.
    return std::to_string(static_cast<unsigned long long>(v) + 1);
}

std::string negated_str(long long v) {
    if (v > 0) return "-" + std::to_string(v);
    // Unsigned wrap-around yields the magnitude even for the minimum, whose negation no long long
    // can hold.
    return std::to_string(0ULL - static_cast<unsigned long long>(v));
}

std::string for_people(double v, int precision) {
    if (v == 0.0) v = 0.0;  // drops the sign of a negative zero
    return fmt_g(v, precision);
}

namespace {
// Normalises a number text the way Python's float()/int() read it; empty on failure.
std::optional<std::string> clean(std::string_view s) {
    std::string t = text::strip(s);
    if (t.empty()) return std::nullopt;
    t = text::ascii_digits(t);
    // underscores only between digits
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // 1_000 becomes 1000, while a leading, trailing or doubled underscore refuses the whole
        // text.
        if (t[i] == '_') {
            if (i == 0 || i + 1 >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i - 1])) ||
                !std::isdigit(static_cast<unsigned char>(t[i + 1])))
                return std::nullopt;
            continue;
        }
        if (static_cast<unsigned char>(t[i]) >= 0x80) return std::nullopt;
        out += t[i];
    }
    return out;
}
}  // namespace

std::optional<double> parse_float(std::string_view s) {
    auto t = clean(s);
    if (!t) return std::nullopt;
    std::string low;
    for (char c : *t) low += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string body = low;
    bool neg = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        neg = body[0] == '-';
        body.erase(0, 1);
    }
    if (body == "inf" || body == "infinity") return neg ? -INFINITY : INFINITY;
    if (body == "nan") return std::nan("");
    // digits [. digits] [e [+-] digits], at least one digit in the mantissa
    std::size_t i = 0;
    bool mant = false;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) { ++i; mant = true; }
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) { ++i; mant = true; }
    }
    if (!mant) return std::nullopt;
    if (i < body.size() && body[i] == 'e') {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t st = i;
        while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i;
        if (i == st) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    // The scan above must come first: strtod alone would accept hexadecimal such as 0x10 and stop
    // quietly at trailing text.
    double v = std::strtod(body.c_str(), nullptr);
    return neg ? -v : v;
}

std::optional<long long> parse_int(std::string_view s) {
    auto t = clean(s);
    if (!t || t->empty()) return std::nullopt;
    const char* b = t->data();
    const char* e = b + t->size();
    if (*b == '+') ++b;
    long long v = 0;
    auto r = std::from_chars(b, e, v);
    // Overflow sets ec, and leftovers as in 12a leave ptr short of the end; both give none.
    if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
    return v;
}

}  // namespace kv::num
