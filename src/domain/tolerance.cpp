/*
 * Gives the same empty answer to every query, whatever the arguments: an empty label, no general
 * tolerance, no deviation and no table value, so callers must handle absence.
 */
#include "domain/tolerance.hpp"

namespace kv::tolerance {

std::string GeneralTolerance::label() const { return {}; }

std::optional<GeneralTolerance> resolve(const std::optional<nlohmann::ordered_json>&) { return std::nullopt; }

Deviation general_deviation(const std::optional<std::string>&, std::optional<double>, const GeneralTolerance&) {
    return {std::nullopt, {}};
}

namespace detail {
std::optional<double> lookup(const kv::config::Record&, const std::optional<std::string>&, double) {
    return std::nullopt;
}
}  // namespace detail

}  // namespace kv::tolerance
