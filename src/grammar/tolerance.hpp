// General tolerances (GB/T 1804 / ISO 2768-1 and the like): the record of the general
// tolerance in force for a drawing, its resolution from a declaration, and the ± deviation
// of one untoleranced dimension from the tables of config/tolerances.json.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/config.hpp"

namespace kv::tolerance {

// Categories whose general tolerance comes from the standard's `linear` table.
inline constexpr std::array<std::string_view, 3> LINEAR = {"length", "diameter", "sphere_diameter"};
// Categories whose general tolerance comes from the standard's `radius_chamfer` table.
inline constexpr std::array<std::string_view, 3> RADIUS = {"radius", "sphere_radius", "chamfer"};

// 未注公差。The general tolerance in force for one drawing.
struct GeneralTolerance {
    std::optional<std::string> standard;   // e.g. "GB/T 1804" (no trailing year for declarations)
    std::optional<std::string> grade;      // e.g. "m"; translated through grade_alias on lookup
    bool declared = false;                 // from the drawing's own declaration
    bool chosen_by_user = false;           // chosen by the user
    std::optional<double> value;           // a fixed ± value in mm instead of a standard

    // Name for people: "未注公差 ±0.05", "GB/T 1804-m", "GB/T 1804" or "".
    std::string label() const;

    bool operator==(const GeneralTolerance&) const = default;
};

// The general tolerance of a declaration map {standard?, grade?, value?} made from the
// drawing's requirements; with no declaration (none or JSON null) the configured
// `default_when_undeclared`, or none when nothing is configured. A declaration whose keys
// have the wrong type raises a ValueError.
std::optional<GeneralTolerance> resolve(const std::optional<nlohmann::ordered_json>& decl);

// ± deviation (mm) of one dimension and an explanation (empty whenever a deviation is
// returned; otherwise why not, or empty when the dimension simply has none).
using Deviation = std::pair<std::optional<double>, std::string>;
Deviation general_deviation(const std::optional<std::string>& category, std::optional<double> nominal,
                            const GeneralTolerance& gt);

}  // namespace kv::tolerance
