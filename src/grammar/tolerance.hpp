// General tolerances (GB/T 1804 / ISO 2768-1 and the like): the record of the general
// tolerance in force for a drawing, its resolution from a declaration, the ± deviation of one
// untoleranced dimension from the tables of config/tolerances.json or from the drawing's own
// table, and the reading of a general-tolerance note printed on a drawing.
//
// Configuration: tolerances.json, keys `default_when_undeclared` and `standards` (resolve,
// general_deviation) and section `drawing_notes` (note_line, read_note, holds_caption: the
// captions of such notes, the words of their size bands and the labels of their rows). Each call
// fails with the loader's error when the file is missing or unreadable, with KeyError for a
// missing key and with ValueError for a table of the wrong shape.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.hpp"

namespace kv::tolerance {

// Categories whose general tolerance comes from the standard's `linear` table.
inline constexpr std::array<std::string_view, 3> LINEAR = {"length", "diameter", "sphere_diameter"};
// Categories whose general tolerance comes from the standard's `radius_chamfer` table.
inline constexpr std::array<std::string_view, 3> RADIUS = {"radius", "sphere_radius", "chamfer"};

// One size band of a drawing's own table of general tolerances: the sizes from `from` to `to`
// (none: no upper end), each end inside the band unless it is open, and their ± deviation.
struct SizeBand {
    double from = 0.0;
    std::optional<double> to;
    bool from_open = false;
    bool to_open = false;
    double dev = 0.0;

    bool operator==(const SizeBand&) const = default;
};

// One row of a drawing's own table by decimal places: sizes written with `places` decimals.
struct PlacesRow {
    int places = 0;
    double dev = 0.0;

    bool operator==(const PlacesRow&) const = default;
};

// A drawing's own table of general tolerances, as read from its note. `sure` is false when a row
// held no deviation or more than one (a table of several grades' columns), when the note gave
// both kinds of rows or several flat values: the table is then applied to no size.
struct OwnTable {
    std::vector<SizeBand> bands;
    std::vector<PlacesRow> places;
    bool sure = true;

    bool operator==(const OwnTable&) const = default;
};

// 未注公差。The general tolerance in force for one drawing.
struct GeneralTolerance {
    std::optional<std::string> standard;   // e.g. "GB/T 1804" (no trailing year for declarations)
    std::optional<std::string> grade;      // e.g. "m"; translated through grade_alias on lookup
    bool declared = false;                 // from the drawing's own declaration
    bool chosen_by_user = false;           // chosen by the user
    std::optional<double> value;           // a fixed ± value in mm instead of a standard
    std::optional<OwnTable> table;         // the drawing's own table instead of a standard
    // Where the drawing declares it when that is not among its technical requirements: a note
    // beside the title block gives NOTE_SOURCE. Empty otherwise.
    std::string source;

    // Name for people: "未注公差 ±0.05", "未注公差表", "GB/T 1804-m", "GB/T 1804" or "".
    std::string label() const;

    // Whether the deviations are the drawing's own (a flat value or its table) rather than a
    // standard's: they are in the drawing's unit.
    bool own_values() const { return value.has_value() || table.has_value(); }

    bool operator==(const GeneralTolerance&) const = default;
};

// The source of a general tolerance declared in a note of the drawing outside its technical
// requirements, and how the rows it fills say so.
inline constexpr std::string_view NOTE_SOURCE = "图纸注明";

// Why a size under the drawing's own table keeps no limits: the table gives it no one deviation
// for sure (the size on a band's shared end or outside every band, a table of several columns,
// an angle, a number of decimals the table has no row for).
inline constexpr std::string_view OWN_TABLE_NOTE = "图纸自带未注公差表，请按表填写";

// The general tolerance of a declaration map {standard?, grade?, value?, table?, source?} made
// from the drawing's requirements or notes (`table`: {"bands": [{"from", "to", "from_open",
// "to_open", "dev"}], "places": [{"places", "dev"}], "sure"}); with no declaration (none or JSON
// null) the configured `default_when_undeclared`, or none when nothing is configured. A
// declaration whose keys have the wrong type raises a ValueError.
std::optional<GeneralTolerance> resolve(const std::optional<nlohmann::ordered_json>& decl);

// The declaration map of an own table, and the table of such a map (ValueError for one of the
// wrong shape).
nlohmann::ordered_json to_json(const OwnTable& t);
OwnTable table_from_json(const nlohmann::ordered_json& j);

// ± deviation (mm, or the drawing's unit for its own values) of one dimension and an explanation
// (empty whenever a deviation is returned; otherwise why not, or empty when the dimension simply
// has none). `written` is the dimension's text as drawn: a table by decimal places reads the
// decimals its nominal is written with there.
using Deviation = std::pair<std::optional<double>, std::string>;
Deviation general_deviation(const std::optional<std::string>& category, std::optional<double> nominal,
                            const GeneralTolerance& gt, std::string_view written = {});

// ---- General-tolerance notes ------------------------------------------------------------
//
// A drawing may print its own general tolerance beside the title block instead of citing a
// standard among its requirements: "General tolerances ±0.1mm", a table by size band
// ("0.5 to 6  ±0.05", "300 X 150 : 0.15", "20mm BELOW : 0.05") or by decimal places
// ("X.X ±0.1  X.XX ±0.05"), under a caption such as TOLERANCES or UNLESS OTHERWISE SPECIFIED.

// How one line of such a note reads: holding a caption; a row of the table (a band, decimal
// places or a labelled value with its deviation, or a lone ± value); words without a digit (a
// label such as "LINEAR:" or "DIMENSIONS ARE IN MM"); anything else.
enum class NoteLine { caption, entry, words, other };
NoteLine note_line(std::string_view line);

// Whether the text holds a caption of a general-tolerance note.
bool holds_caption(std::string_view text);

// The declaration map of a general-tolerance note, its lines separated by "；", ";" or line
// breaks: {"standard": null, "grade": null, "value": v} for one flat value, {"standard": null,
// "grade": null, "table": {...}} for a table; none when the note gives sizes no deviation (its
// values left blank, only angles, or a standard cited in words, which the requirement rules read).
std::optional<nlohmann::ordered_json> read_note(std::string_view text);

}  // namespace kv::tolerance
