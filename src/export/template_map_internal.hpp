// The steps of the mapping guess, exposed for the tests.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "export/template_map.hpp"

namespace kv::tpl::detail {

// key -> (row offset of the matched cell's top row from the header row, matched text)
using Texts = std::vector<std::pair<std::string, std::pair<int, std::string>>>;

struct Hits {
    TextMap hits;  // key -> column letters
    Texts texts;
};

// The rows of the header that starts at row r (1 to 3 rows).
std::vector<int> band(const xlsx::Sheet& ws, int r);
// Row r read as the detail header, with its band, over columns 1..ncols.
Hits header_hits(const xlsx::Sheet& ws, int r, int ncols);
// The detail key a normalised header text names, the keys of `taken` counting as taken.
std::optional<std::string> detail_key(const std::string& t, const TextMap& taken);
// The report-header field a normalised label text names, or none.
std::optional<std::string> header_key(const std::string& t, const TextMap& header);
// The cell that receives the value of the label at (row, col), or none.
std::optional<std::string> value_cell(const xlsx::Sheet& ws, int row, int col);
// Splits a numbered first column off a wide item column.
void split_numbered(const xlsx::Sheet& ws, Mapping& m, int header_row, const Texts& texts);

}  // namespace kv::tpl::detail
