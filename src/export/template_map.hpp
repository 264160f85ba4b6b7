// The mapping of a customer template (which cells take the report header, which columns the
// detail items, where items start, how many fit a copy of the form, where further copies
// stand), its vocabulary and word tables, its check, and the guess of a mapping from a sheet.
//
// Failures: Mapping::from_dict raises ValueError for values it cannot convert (a
// rows_per_page that is no whole number gives "「每页明细」要填行数（整数），不填就是自动");
// Mapping::check raises ValueError with the first problem, or CellReferenceError for a header
// cell that is no cell reference; safe_name raises ValueError "模板名字不能为空".
// guess_mapping only reads the sheet and raises nothing of its own.
#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/xlsx/xlsx.hpp"
#include "util/errors.hpp"

namespace kv::tpl {

using Json = nlohmann::ordered_json;

// A header cell that is no cell reference ("Invalid cell coordinates (3B)"); not an
// invalid-value error, yet meant for the user.
class CellReferenceError : public Error, public UserFacing {
public:
    using Error::Error;
};

// An ordered text map: entries keep the order in which they were added; setting an existing
// key keeps its place.
using TextMap = std::vector<std::pair<std::string, std::string>>;
const std::string* entry(const TextMap& m, std::string_view key);
void set_entry(TextMap& m, std::string_view key, std::string value);
bool drop_entry(TextMap& m, std::string_view key);

struct Mapping {
    std::string name;
    std::string sheet;
    TextMap header;      // header key -> cell reference ("B3")
    int detail_row = 0;  // first detail row, 0 while none is chosen
    TextMap detail;      // detail key -> column letters ("C")
    std::optional<int> rows_per_page;
    std::vector<int> blocks;  // row offsets of further copies, ascending

    static Mapping from_dict(const Json& d);
    // The stored form: the seven fields by name, in order.
    Json to_dict() const;
    void check() const;
    // The column letters of a detail key, or nullptr.
    const std::string* detail_col(std::string_view key) const { return entry(detail, key); }
    bool operator==(const Mapping&) const = default;
};

extern const std::vector<std::string> HEADER_KEYS;
inline constexpr const char* PAGE_FIELD = "页码";
extern const std::vector<std::pair<std::string, std::string>> DETAIL_FIELDS;
extern const std::vector<std::string> DETAIL_KEYS;
extern const std::vector<std::string> LIMIT_KEYS;
inline constexpr const char* ASSUMED_MARK = "（默认未注公差）";
extern const std::vector<std::string> FOOTER_WORDS;

// The folder name of a template name.
std::string safe_name(std::string_view name);

// Guesses a mapping named `name` for the sheet.
Mapping guess_mapping(const xlsx::Sheet& ws, const std::string& name);

}  // namespace kv::tpl
