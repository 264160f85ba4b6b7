// Pieces of the workbook layer exposed for its tests and its tools.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/xlsx/xlsx.hpp"

namespace kv::xlsx::detail {

// XML and part-name helpers shared by the layer's files: an element's local name and its
// prefix ("x:" or ""), the first child element by local name, the folder of a part name,
// a relationship target resolved against its source part, the relationships part of a part.
std::string_view lname(pugi::xml_node n);
std::string prefix_of(pugi::xml_node n);
pugi::xml_node child(pugi::xml_node n, std::string_view name);
std::string folder_of(std::string_view part);
std::string resolve(std::string_view source_part, std::string_view target);
std::string rels_name(std::string_view part);

// The formula text moved by (drow, dcol): relative references follow, "$" parts stay; texts in
// quotes and sheet names are left alone. A reference moved off the sheet becomes "#REF!".
std::string translate_formula(std::string_view formula, int drow, int dcol);
// "_xHHHH_" escapes decoded ("_x000D_" is a carriage return).
std::string decode_escapes(std::string_view s);
// Characters XML cannot carry written as "_xHHHH_"; an underscore that would start such an
// escape is written as "_x005F_".
std::string encode_escapes(std::string_view s);
// True when a number format code shows a date or a time.
bool is_date_format(std::string_view code);
// True when a number format code shows elapsed time ("[h]:mm:ss").
bool is_timedelta_format(std::string_view code);
// True for the built-in number formats that show dates or times (the zh-CN ones included).
bool is_builtin_date(int id);
// A serial day number as the value a spreadsheet shows: a time of day for serials in [0, 1),
// otherwise a date-time, counted in the 1900 or 1904 date system.
Value from_serial(double serial, bool date1904);

}  // namespace kv::xlsx::detail
