// The named DXF fixtures that make_dxf_fixtures writes and the tests use.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "dxf_writer.hpp"

namespace kv::dxftest {

std::vector<std::pair<std::string, Writer>> fixtures();

// A GB drawing lettered in GB italics as CAD programs write it: the text style leans `lean`
// degrees (STYLE group 50) at width 0.8, some texts carry the lean themselves (group 51), the
// rest take their style's; a vertical size, a stacked deviation, untoleranced sizes and a
// 技术要求 block that declares GB/T 1804-c. `lean` 0 gives its upright twin.
Writer gb_italic(double lean);

// Callouts lettered at a turn and a lean: a size, a size with its deviation and a fit as TEXT
// and again as MTEXT, a size with a stacked deviation as MTEXT, and a tolerance frame with a
// datum letter in a square beside it, each on a place of its own; every text turned `turn`
// degrees and leaning `lean` degrees (group 51). `lean` 0 gives the upright twin.
Writer slanted_callouts(double turn, double lean);

}  // namespace kv::dxftest
