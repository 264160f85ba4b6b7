// Pieces of the template filling exposed for its tests: page-sheet titles and copying the
// first item's formats onto later rows.
#pragma once
#include <string>
#include <vector>

#include "platform/xlsx/xlsx.hpp"

namespace kv::templ {

// The title of the k-th page sheet (k >= 2) copied from `base`: "{base}（{k}）" within 31
// characters, the base cut to make room, and unlike every title in `taken` without regard
// to case.
std::string copy_title(const std::string& base, int k, const std::vector<std::string>& taken);

// Gives the item block at dst_row the formats, explicit row heights and in-block merges of
// the block at src_row (values are not copied). Structural: reload before writing values.
void copy_block_style(xlsx::Sheet& ws, int src_row, int dst_row, int stride);

}  // namespace kv::templ
