// Typed look-ups in configuration records. They hold no state, so the recognition module
// carries its own copy of them.
#include <cmath>

#include "core/config.hpp"
#include "util/errors.hpp"

namespace kv::config {

namespace {
// The result refers into rec, so rec must outlive it. A key whose value is null counts as present:
// it passes here, and the typed look-ups then refuse it with ValueError.
const Record& need(const Record& rec, std::string_view key, std::string_view where) {
    if (!rec.is_object()) throw KeyError("配置 " + std::string(where) + " 不是对象，缺少 " + std::string(key));
    auto it = rec.find(key);
    if (it == rec.end()) throw KeyError("配置 " + std::string(where) + " 缺少 " + std::string(key));
    return *it;
}
}  // namespace

// The value's type is not checked here; if it is not an object, the next look-up inside it throws
// KeyError.
const Record& section(const Record& rec, std::string_view key, std::string_view where) { return need(rec, key, where); }

double number(const Record& rec, std::string_view key, std::string_view where) {
    const Record& v = need(rec, key, where);
    // Integers pass too and are converted, so 3 comes back as 3.0.
    if (!v.is_number()) throw ValueError("配置 " + std::string(where) + "." + std::string(key) + " 应是数字");
    return v.get<double>();
}

long long integer(const Record& rec, std::string_view key, std::string_view where) {
    const Record& v = need(rec, key, where);
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        // Whole floats count as integers: 3.0 gives 3, while 3.5 falls through to the error. Below
        // 9e15 a double still holds every whole number exactly, and the cast cannot overflow.
        if (std::isfinite(d) && std::abs(d) < 9e15 && d == std::trunc(d)) return static_cast<long long>(d);
    }
    throw ValueError("配置 " + std::string(where) + "." + std::string(key) + " 应是整数");
}

std::string string(const Record& rec, std::string_view key, std::string_view where) {
    const Record& v = need(rec, key, where);
    if (!v.is_string()) throw ValueError("配置 " + std::string(where) + "." + std::string(key) + " 应是文字");
    return v.get<std::string>();
}

bool boolean(const Record& rec, std::string_view key, std::string_view where) {
    const Record& v = need(rec, key, where);
    if (!v.is_boolean())
        throw ValueError("配置 " + std::string(where) + "." + std::string(key) + " 应是 true 或 false");
    return v.get<bool>();
}

}  // namespace kv::config
