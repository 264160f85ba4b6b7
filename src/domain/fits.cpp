#include "domain/fits.hpp"

#include "util/regex.hpp"

namespace kv::fits {

const kv::Regex& FIT() {
    static const kv::Regex re("^(?P<letter>[A-HJ-NP-Za-hj-np-z]|JS|Js|js)(?P<grade>\\d{1,2})$");
    return re;
}

namespace detail {
std::optional<std::size_t> step(const kv::config::Record&, double) { return std::nullopt; }
}  // namespace detail

Lookup deviations(std::string_view code, double) {
    return {std::nullopt, "「" + std::string(code) + "」不是配合代号"};
}

}  // namespace kv::fits
