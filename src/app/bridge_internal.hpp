// Conversions and helpers of the bridge, exposed for its tests.
#pragma once
#include "util/json_lookup.hpp"
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ports.hpp"

namespace kv::app::detail {

// A whole number as an integer conversion reads it: a number loses its fraction toward
// zero, true and false are 1 and 0, a text holding a whole decimal number (blanks around
// it, any Unicode decimal digits) is read. Anything else, non-finite numbers and values
// beyond 64 bits fail with ValueError "「…」不是整数".
long long whole(const Json& v);
// Truth as the pages' flags mean it: false, 0, null, "", [] and {} are false.
using json_lookup::truthy;
// The message with every quote character removed from both ends.
std::string strip_quotes(std::string_view s);
// Standard Base64 with padding, no line breaks.
std::string base64(const std::vector<uint8_t>& bytes);
// The page picture's scale: min(PAGE_SCALE, MAX_PAGE_PX / max(w, h, 1)).
double page_scale(double width, double height);
// The last suffix with its dot ("" for "a." and ".bashrc"), and the name before it.
std::string stem_of(const std::string& file_name);
// The sample names of `folder` whose lower-cased suffix can be opened, sorted by code point.
std::vector<std::string> list_samples(const std::filesystem::path& folder);

// Called by every opening right after it has let go of the bridge's lock, before it waits for
// an earlier opening to end (nullptr: nothing); `at_opening_let_go` runs it.
void set_opening_let_go_for_tests(std::function<void()> hook);
void at_opening_let_go();

}  // namespace kv::app::detail
