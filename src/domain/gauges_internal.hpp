// Gauge recommendation, inside the module: the steps only its own source files and its tests call.
#pragma once

#include "domain/gauges.hpp"

namespace kv::gauges {

namespace detail {

// recommend() against an explicit configuration object.
Recommendation recommend_in(const nlohmann::ordered_json& cfg,
                            const std::optional<std::string>& category,
                            std::optional<double> tol_band, std::string_view unit = "mm",
                            bool is_key = false, std::string_view name = "", Side side = Side::any);

// The geometric-tolerance road.
Recommendation gdt(const nlohmann::ordered_json& cfg, std::string_view name,
                   std::optional<double> tol_band);

// printf "%.6g".
std::string fmt(double x);

}  // namespace detail

}  // namespace kv::gauges
