// Internals of the editing session, for its own files and its tests.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "session/session.hpp"

namespace kv::session::detail {

// The warnings the state shows: the notices, then the plan's warnings, which give way to the
// scanned-page warning (keeping those that do not name image recognition) when a page was
// recognised and no characteristic is a dimension.
std::vector<std::string> shown_warnings(const std::vector<dimensions::ExtractResult>& results,
                                        const plan::Plan& plan, const std::vector<std::string>& notices);

}  // namespace kv::session::detail
