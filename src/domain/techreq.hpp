// Technical-requirement clauses: the records that a classified clause becomes, the rule
// tables built from config/techreq.json, the limits written in a clause and the
// classification of a clause into one of seven kinds.
#pragma once
#include <array>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grammar/dimparse.hpp"
#include "util/regex.hpp"

namespace kv::techreq {

// The kinds a check can have, in this order ("gdt": a geometric tolerance stated in words).
inline constexpr std::array<std::string_view, 5> CHECK_KINDS = {"measurable", "visual", "test", "document", "gdt"};

// The kinds of clause.
inline constexpr std::array<std::string_view, 7> REQ_KINDS = {
    "measurable", "visual", "test", "document", "spec", "text", "tolerance_decl"};

// 一行检验项。One inspection row split out of a clause.
struct TechCheck {
    std::string kind;               // one of CHECK_KINDS
    std::string name;               // what is checked
    std::optional<double> lsl;      // lower limit
    std::optional<double> usl;      // upper limit
    std::string unit;               // unit as the unit table records it
    std::string source;             // the text the check stands for
    double confidence = dimparse::CONF_OK;
    std::string note;               // why the row needs review

    bool operator==(const TechCheck&) const = default;
};

// One classified requirement clause.
struct TechReq {
    std::optional<long long> seq;   // item number; none for an unnumbered clause
    std::string raw;                // the clause exactly as read
    std::string kind;               // one of REQ_KINDS
    std::vector<TechCheck> checks;
    std::vector<std::string> standards;  // "GB/T 9286-1998", "GB/T 1804"
    // Declaration record of a "tolerance_decl" clause: {"standard": text|null,
    // "grade": text|null} or {"standard": null, "grade": null, "value": number}.
    std::optional<nlohmann::ordered_json> tolerance;
    double confidence = dimparse::CONF_OK;
    std::string note;

    bool operator==(const TechReq&) const = default;
};

// Plan-file form of the records: an object keyed by the field names in field order.
// Reading rebuilds from the keys that are field names, ignores others and gives absent
// fields their defaults; `kind`/`name` (check) and `seq`/`raw`/`kind` (requirement) are
// required (KeyError), a value of the wrong JSON type raises ValueError.
nlohmann::ordered_json to_json(const TechCheck& c);
nlohmann::ordered_json to_json(const TechReq& r);
TechCheck check_from_json(const nlohmann::ordered_json& j);
TechReq req_from_json(const nlohmann::ordered_json& j);

// Words that set an upper / a lower limit, in this order.
inline constexpr std::array<std::string_view, 10> UPPER_OPS = {
    "≤", "≦", "<=", "不大于", "不超过", "不高于", "低于", "小于", "<", "最大"};
inline constexpr std::array<std::string_view, 10> LOWER_OPS = {
    "≥", "≧", ">=", "不小于", "不低于", "大于", "高于", ">", "至少", "最小"};

// The rule object: the word tables of config/techreq.json and the limit patterns built
// from its unit words. Immutable once built; safe to share between threads.
class Rules {
public:
    // Fails with KeyError when `keywords`, `units` or `tolerance_standards` is missing,
    // with ValueError when a table has the wrong shape.
    explicit Rules(const nlohmann::ordered_json& cfg);

    // The unit to record for a unit as written: "" for none or "", else the table's unit
    // for the trimmed text, or the trimmed text itself.
    std::string unit(const std::optional<std::string_view>& text) const;

    // The unit that a name ending in a word of `quantity_units` implies: none when the name
    // ends in no such word, else the word's unit ("" when the word gives no unit, or the name
    // holds a word of `coating_words`).
    std::optional<std::string> implied_unit(std::string_view name) const;

    nlohmann::ordered_json cfg;
    std::vector<std::pair<std::string, std::vector<std::string>>> keywords;  // kind -> words
    std::vector<std::pair<std::string, std::string>> warn;                  // word -> note
    std::vector<std::pair<std::string, std::string>> units;                 // written -> unit
    std::vector<std::string> tol_standards;
    std::vector<std::pair<std::string, std::string>> standard_names;        // key -> title
    std::vector<std::pair<std::string, std::string>> hold_words;            // word -> name of the time
    // Words of a quantity whose unit goes without saying (深 → mm), longest first; an empty unit:
    // the quantity is known, its unit is not (a coating's thickness may be in μm or in mm).
    std::vector<std::pair<std::string, std::string>> quantity_units;
    // Words of a coating: a quantity of a name holding one implies no unit (a coating's
    // thickness may be in μm or in mm).
    std::vector<std::string> coating_words;
    // (name, pattern): range, prefix_range, sym, bare_sym, cmp, cmp_suffix.
    std::vector<std::pair<std::string, std::shared_ptr<const Regex>>> patterns;
    // A time the clause holds for: a word of `hold_words`, a number and a unit of `time_units`.
    std::shared_ptr<const Regex> hold;
    // Two numbers and a range separator without a unit: a check only after a word of
    // `quantity_units`, since a bare range may be anything (a count, item numbers, a date).
    std::shared_ptr<const Regex> bare_range;
    std::shared_ptr<const Regex> loose_number;

    // Words listed under `kind` in `keywords` (empty when the kind has no entry).
    const std::vector<std::string>& words(std::string_view kind) const;
};

// The shared rule object, built from config::load("techreq") at the first call and rebuilt after
// the configuration cache is reset. A failed build keeps nothing; the next call tries again.
const Rules& default_rules();

// The normalised form of a clause (NFKC, dash and dot variants, 士 between digits,
// "GB / T" joined, white space collapsed and trimmed).
std::string normalize(std::string_view text);

// Classifies one clause. `rules` null: default_rules().
TechReq classify(std::string_view raw, std::optional<long long> seq = std::nullopt,
                 const Rules* rules = nullptr);

// Configured title of a standard entry ("GB/T 9286-1998" looks up "GB/T 9286"), or none.
std::optional<std::string> standard_name(std::string_view std_entry, const Rules* rules = nullptr);

}  // namespace kv::techreq
