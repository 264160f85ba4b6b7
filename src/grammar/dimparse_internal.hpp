// Dimension-text grammar, inside the module: the steps only its own source files and its tests call.
#pragma once

#include "grammar/dimparse.hpp"

namespace kv::dimparse {

namespace detail {

// The grammar without the final check for thousands separators.
ParsedDim parse_grammar(std::string_view main, const std::optional<std::string>& upper,
                        const std::optional<std::string>& lower);

// Every angle in degrees, minutes and seconds rewritten as decimal degrees followed by "°".
std::string dms(std::string_view s);

// Value of one deviation token ("+0.025", "-0.5°"); a ValueError for anything else
// (a token with "±" included).
double num(std::string_view tok);

// Deviation tokens of a text (blanks removed, lone "/" left out) and what is left over.
struct Tokens {
    std::vector<std::string> tokens;
    std::string leftover;
};
Tokens tokens(std::string_view text);

// Completes d from the fit code `code` written after its nominal value, the main text `rest`
// after the code, and the stacked deviation texts (not normalised).
ParsedDim& parse_fit(ParsedDim& d, std::string_view code, std::string_view rest,
                     const std::optional<std::string>& upper, const std::optional<std::string>& lower);

// Fills d (holding only its raw text) from the geometric tolerance frame read from `s`.
// Returns false, leaving d unchanged, when `s` reads as no frame.
bool parse_gdt(ParsedDim& d, std::string_view s);

}  // namespace detail

}  // namespace kv::dimparse
