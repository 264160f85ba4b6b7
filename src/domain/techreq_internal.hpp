// Technical requirements, inside the module: the steps only its own source files and its tests call.
#pragma once

#include "domain/techreq.hpp"

namespace kv::techreq {

namespace detail {

// Pattern alternatives of words: longest first (stable), escaped, joined by "|".
// Empty words are left out.
std::string alts(const std::vector<std::string>& words);

// One standard reference found in a normalised clause. Offsets count code points.
struct StdMatch {
    std::string org;
    std::string no;
    std::optional<std::string> year;
    std::size_t start = 0;
    std::size_t end = 0;
};

std::vector<StdMatch> find_standards(std::string_view normalized);
// "GB/T 1804"
std::string std_key(const StdMatch& m);
// "GB/T 1804-2000" or "GB/T 1804"
std::string std_entry(const StdMatch& m);

// The geometric tolerances a sub-clause states in words ("键槽对称度0.02"), each a check of kind
// "gdt" named by its characteristic, from 0 up to the value in mm, in order of appearance.
std::vector<TechCheck> find_geometric_checks(std::string_view clause);

// The measurable checks of one sub-clause, in order of appearance.
std::vector<TechCheck> find_checks(std::string_view clause, const Rules& rules);

// The declaration record of a normalised clause, or none when it declares nothing.
std::optional<nlohmann::ordered_json> tolerance_decl(std::string_view s,
                                                     const std::vector<StdMatch>& stds,
                                                     const Rules& rules);

// Cuts the linking words from the text in front of a limit (head words, then tail words).
std::string strip_name(std::string_view text);

}  // namespace detail

}  // namespace kv::techreq
