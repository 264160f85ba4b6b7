// Gauge recommendation: for one characteristic, the gauge to inspect it with and why.
// All gauges and rules live in config/gauges.json (read order-preserving; order decides ties).
#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kv::gauges {

struct Recommendation {
    std::string gauge;   // display text from the configuration; "" when no rule applies
    std::string reason;  // why, for people

    bool operator==(const Recommendation&) const = default;
};

// Which side of a fit a size is, as its fit code's letter says: a capital letter is a hole
// (or a slot), a small one a shaft; `any` without a fit code.
enum class Side { any, hole, shaft };

// `category`: a dimension category ("length", "angle", "diameter", "radius",
// "sphere_diameter", "sphere_radius", "chamfer", "thread", "gdt") or a check kind
// ("measurable", "visual", "test", "document"), or none.
// `tol_band`: upper minus lower limit (the frame's value for "gdt"), or none.
// `side`: a hole takes the gauges of the category its category maps to under `holes` (a
// length with a hole fit is measured as a bore is), and never a gauge whose `side` is
// "outside"; a shaft never one whose `side` is "inside".
// Reads config::load("gauges"); raises KeyError / ValueError on a configuration that lacks
// what the road taken needs.
Recommendation recommend(const std::optional<std::string>& category,
                         std::optional<double> tol_band, std::string_view unit = "mm",
                         bool is_key = false, std::string_view name = "", Side side = Side::any);

}  // namespace kv::gauges
