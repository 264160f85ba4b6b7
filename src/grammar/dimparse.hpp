// Dimension texts: the parsed dimension record, the normalisation of dimension texts and
// the grammar that reads one dimension text (with its stacked deviation texts) into a
// ParsedDim with category, nominal value, deviations, fit, count, marks, note and confidence.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::dimparse {

// Confidence levels.
inline constexpr double CONF_OK = 1.0;       // read completely by the rules
inline constexpr double CONF_CHECK = 0.8;    // read, resting on an assumption to confirm
inline constexpr double CONF_PARTIAL = 0.5;  // partly read
inline constexpr double CONF_FAIL = 0.2;     // not read

// A frame tolerance of this size (mm) or more is taken as a probable misreading.
inline constexpr double GDT_TOL_SUSPICIOUS = 1.0;

// Categories of a parsed dimension.
inline constexpr std::string_view CAT_LENGTH = "length";
inline constexpr std::string_view CAT_ANGLE = "angle";
inline constexpr std::string_view CAT_DIAMETER = "diameter";
inline constexpr std::string_view CAT_RADIUS = "radius";
inline constexpr std::string_view CAT_SPHERE_DIAMETER = "sphere_diameter";
inline constexpr std::string_view CAT_SPHERE_RADIUS = "sphere_radius";
inline constexpr std::string_view CAT_CHAMFER = "chamfer";
inline constexpr std::string_view CAT_THREAD = "thread";
inline constexpr std::string_view CAT_GDT = "gdt";

// 解析后的尺寸。The reading of one dimension text.
struct ParsedDim {
    // The texts as read, not normalised: main, upper and lower joined by blanks ("Ø20 +0.021 0"),
    // or, after a main text that opens a bracket it leaves open, the deviations inside the
    // bracket as the drawing stacks them there ("Ø52H7(+0.030/0)").
    std::string raw{};
    std::optional<std::string> category{};   // one of the CAT_* names; none without a nominal value
    std::optional<double> nominal{};         // mm, or decimal degrees for angles
    std::optional<double> upper{};           // upper deviation (offset from nominal, not the limit)
    std::optional<double> lower{};           // lower deviation
    std::optional<std::string> thread{};     // thread designation ("M8X1.25-6H")
    std::optional<int> count{};              // number of like features ("4X", "2-")
    bool is_reference = false;             // written in parentheses
    bool is_exact = false;                 // theoretically exact: boxed in a frame of its own
    bool is_key = false;                   // marked ☆ / ★
    double confidence = CONF_OK;
    std::string note{};                      // Chinese messages joined with "；"
    std::string feature{};                   // frame: geometric characteristic name
    std::optional<double> gdt_tol{};         // frame: tolerance value
    std::optional<std::string> fit{};        // fit code as written ("H7", "js6")
    std::string limit{};                     // "max" / "min" for a one-sided limit, else empty

    // Derived values, computed from the fields on every call.
    bool has_tolerance() const;
    std::optional<double> usl() const;       // upper limit (rounded to 6 decimals)
    std::optional<double> lsl() const;       // lower limit (rounded to 6 decimals)
    std::optional<double> tol_band() const;  // width of the tolerance zone

    bool operator==(const ParsedDim&) const = default;
};

// Appends one message to d.note, after "；" when the note is not empty.
void add_note(ParsedDim& d, std::string_view message);

// Brings a dimension text into the one form the patterns read (NFKC, CAD codes, diameter,
// minus, plus-minus, times and prime signs, decimal comma, a degree sign set apart from its number,
// single blanks). Never fails.
std::string normalize(std::string_view text);

// True when the trimmed text opens like a geometric tolerance frame (see kv::gdt).
bool starts_gdt(std::string_view text);

// True when `word` is one of the process words that open or close a callout (dimtext.json,
// section process_words: "Ream", "Tap", "钻", "mm", "threaded" …), Latin letters compared
// without case. Errors of the configuration pass on.
bool callout_word(std::string_view word);

// Reads one dimension text with its stacked upper and lower deviation texts (none or empty
// when absent). Never raises for any text; errors of the configuration (fit tables) pass on.
ParsedDim parse(std::string_view main, const std::optional<std::string>& upper = std::nullopt,
                const std::optional<std::string>& lower = std::nullopt);

}  // namespace kv::dimparse
