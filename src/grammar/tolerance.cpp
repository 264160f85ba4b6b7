/*
 * Settles which general tolerance applies to a drawing and gives the ± deviation it allows one
 * size. resolve turns a declaration, or else the configured default, into a GeneralTolerance, and
 * general_deviation takes that record with the category and nominal of a dimension. Both prefer a
 * flat value to the drawing's own table, and that table to a standard; only the default and the
 * standards need the configuration. A size without a deviation comes back empty, with or without a
 * note for the user, whereas data of the wrong type throws a ValueError.
 */
#include "grammar/tolerance_internal.hpp"

#include <algorithm>
#include <cmath>

#include "util/errors.hpp"
#include "util/numfmt.hpp"
#include "util/regex.hpp"

namespace kv::tolerance {

namespace {

using Record = kv::config::Record;

const char* const NOT_RECOGNISED =
    "图纸的未注公差声明没认全（看不出按哪个标准、多少），请在 ⋯ 菜单「未注公差」里选，或人工填上下限";
const char* const ANGLE_DEFAULT = "角度未注公差请人工填";

// A dimension without a category belongs to no group.
template <std::size_t N>
bool in_group(const std::array<std::string_view, N>& group, const std::optional<std::string>& category) {
    return category && std::find(group.begin(), group.end(), *category) != group.end();
}

// A text entry of a declaration or of the default: none for null, a text as written.
std::optional<std::string> text_entry(const Record& v, std::string_view key, std::string_view where) {
    if (v.is_null()) return std::nullopt;
    if (!v.is_string())
        throw kv::ValueError(std::string(where) + "的 " + std::string(key) + " 应是文字");
    return v.get<std::string>();
}

// Number of a table entry; none for null.
std::optional<double> number_entry(const Record& v, std::string_view where) {
    if (v.is_null()) return std::nullopt;
    if (!v.is_number()) throw kv::ValueError("配置 " + std::string(where) + " 里有不是数字的值");
    return v.get<double>();
}

}  // namespace

// Tests value, table and standard in the order general_deviation does, so the name shown is that
// of the source in use.
std::string GeneralTolerance::label() const {
    if (value) return "未注公差 ±" + kv::num::for_people(*value);
    if (table) return "未注公差表";
    if (!standard || standard->empty()) return "";
    if (grade && !grade->empty()) return *standard + "-" + *grade;
    return *standard;
}

std::optional<GeneralTolerance> resolve(const std::optional<nlohmann::ordered_json>& decl) {
    // Cuts a hyphen and four digits at the end, because general_deviation looks the standard up by
    // its exact key. "ISO 2768-1" stays whole, having one digit after its hyphen.
    static const kv::Regex year("-\\d{4}$");
    // Only an absent or null declaration falls back to the default. An empty map still counts as
    // declared, and general_deviation then answers with NOT_RECOGNISED.
    if (decl && !decl->is_null()) {
        const Record& d = *decl;
        if (!d.is_object()) throw kv::ValueError("未注公差声明应是一组键值（standard、grade、value）");
        std::string source;
        if (auto it = d.find("source"); it != d.end()) source = text_entry(*it, "source", "未注公差声明").value_or("");
        // A flat value ends the reading here: table, standard and grade are not looked at, nor are
        // their types checked.
        if (auto it = d.find("value"); it != d.end() && !it->is_null()) {
            if (!it->is_number()) throw kv::ValueError("未注公差声明的 value 应是数字");
            // The positional initialisers follow the field order of GeneralTolerance (standard,
            // grade, declared, chosen_by_user, value); reordering its fields would change their
            // meaning without an error in every case.
            GeneralTolerance r{std::nullopt, std::nullopt, true, false, it->get<double>()};
            r.source = std::move(source);
            return r;
        }
        if (auto it = d.find("table"); it != d.end() && !it->is_null()) {
            GeneralTolerance r{std::nullopt, std::nullopt, true, false, std::nullopt};
            r.table = table_from_json(*it);
            r.source = std::move(source);
            return r;
        }
        GeneralTolerance r;
        r.declared = true;
        r.source = std::move(source);
        if (auto it = d.find("standard"); it != d.end()) {
            if (auto st = text_entry(*it, "standard", "未注公差声明"); st && !st->empty()) r.standard = year.sub("", *st);
        }
        if (auto it = d.find("grade"); it != d.end()) r.grade = text_entry(*it, "grade", "未注公差声明");
        return r;
    }
    const Record& cfg = kv::config::load("tolerances");
    auto it = cfg.find("default_when_undeclared");
    // A default of null or an empty map means that undeclared drawings have no general tolerance
    // at all.
    if (it == cfg.end() || it->is_null() || it->empty()) return std::nullopt;
    const Record& def = *it;
    const std::string where = "tolerances.default_when_undeclared";
    // No year is cut off here, so the configured name has to equal a key of `standards` as it
    // stands.
    auto standard = text_entry(kv::config::section(def, "standard", where), "standard", "配置 " + where);
    auto grade = text_entry(kv::config::section(def, "grade", where), "grade", "配置 " + where);
    return GeneralTolerance{standard, grade, false, false, std::nullopt};
}

// Writes the keys table_from_json reads, so a table survives the round trip; a band without an
// upper end has "to" null.
nlohmann::ordered_json to_json(const OwnTable& t) {
    using Json = nlohmann::ordered_json;
    Json bands = Json::array();
    for (const SizeBand& b : t.bands)
        bands.push_back(Json{{"from", b.from},
                             {"to", b.to ? Json(*b.to) : Json(nullptr)},
                             {"from_open", b.from_open},
                             {"to_open", b.to_open},
                             {"dev", b.dev}});
    Json places = Json::array();
    for (const PlacesRow& p : t.places) places.push_back(Json{{"places", p.places}, {"dev", p.dev}});
    return Json{{"bands", bands}, {"places", places}, {"sure", t.sure}};
}

// The three helpers check types and settle what absence means: no number, a false flag, no rows. A
// table may therefore hold only bands or only places.
OwnTable table_from_json(const nlohmann::ordered_json& j) {
    const char* const where = "未注公差表";
    if (!j.is_object()) throw kv::ValueError(std::string(where) + "应是一组键值（bands、places、sure）");
    auto number = [&](const Record& row, const char* key) -> std::optional<double> {
        auto it = row.find(key);
        if (it == row.end() || it->is_null()) return std::nullopt;
        if (!it->is_number()) throw kv::ValueError(std::string(where) + "的 " + key + " 应是数字");
        return it->get<double>();
    };
    auto flag = [&](const Record& row, const char* key) {
        auto it = row.find(key);
        if (it == row.end() || it->is_null()) return false;
        if (!it->is_boolean()) throw kv::ValueError(std::string(where) + "的 " + key + " 应是真或假");
        return it->get<bool>();
    };
    // The pointer returned leads into j and is good only while j lives.
    auto rows = [&](const char* key) -> const Record* {
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) return nullptr;
        if (!it->is_array()) throw kv::ValueError(std::string(where) + "的 " + key + " 应是列表");
        for (const Record& row : *it)
            if (!row.is_object()) throw kv::ValueError(std::string(where) + "的 " + key + " 每一行应是一组键值");
        return &*it;
    };
    OwnTable t;
    if (const Record* bands = rows("bands"))
        for (const Record& row : *bands) {
            auto from = number(row, "from");
            auto dev = number(row, "dev");
            // Only "to" may be missing, which leaves the band without an upper end.
            if (!from || !dev) throw kv::ValueError(std::string(where) + "的尺寸段缺少 from 或 dev");
            t.bands.push_back(SizeBand{*from, number(row, "to"), flag(row, "from_open"), flag(row, "to_open"), *dev});
        }
    if (const Record* places = rows("places"))
        for (const Record& row : *places) {
            auto n = number(row, "places");
            auto dev = number(row, "dev");
            // The range is tested before the cast, since converting a double that does not fit an
            // int is undefined. 2.0 is accepted; 2.5 becomes 2, differs and is refused.
            if (!n || !dev || *n < 0 || *n > 12 || *n != static_cast<double>(static_cast<int>(*n)))
                throw kv::ValueError(std::string(where) + "的小数位行应有 places（0 到 12 的整数）和 dev");
            t.places.push_back(PlacesRow{static_cast<int>(*n), *dev});
        }
    // A missing "sure" means true, but one that is present and null reads as false.
    t.sure = !j.contains("sure") || flag(j, "sure");
    return t;
}

namespace detail {

// Skips numbers that are not the nominal: in "2×10.50" at 10.5 the 2 is passed over, and "10.50"
// gives 5 - 2 - 1 = 2 decimals. The pattern tries the decimal form first, or "10.50" would be read
// as "10".
std::optional<int> written_places(std::string_view written, double nominal) {
    static const kv::Regex any(R"(\d*[.,]\d+|\d+)");
    for (const auto& m : any.finditer(written)) {
        std::string t = m.group(0);
        std::replace(t.begin(), t.end(), ',', '.');
        const auto v = kv::num::parse_float(t);
        // The margin is relative for large nominals and never falls below 1e-9, so small ones
        // still match despite rounding.
        if (!v || std::fabs(*v - nominal) > 1e-9 * std::max(1.0, std::fabs(nominal))) continue;
        const auto dot = t.find('.');
        return dot == std::string::npos ? 0 : static_cast<int>(t.size() - dot - 1);
    }
    return std::nullopt;
}

// Bands and places add to one count, and only a single hit gives a deviation. With closed bands
// 0.5 to 6 and 6 to 30, a size of 6 hits both and gets none; if the second is open at 6, only the
// first applies.
std::optional<double> own_deviation(const OwnTable& t, double nominal, std::string_view written) {
    if (!t.sure) return std::nullopt;
    std::optional<double> found;
    int hits = 0;
    for (const SizeBand& b : t.bands) {
        const bool above = b.from_open ? nominal > b.from : nominal >= b.from;
        const bool below = !b.to || (b.to_open ? nominal < *b.to : nominal <= *b.to);
        if (above && below) ++hits, found = b.dev;
    }
    if (!t.places.empty()) {
        if (const auto n = written_places(written, nominal))
            for (const PlacesRow& p : t.places)
                if (p.places == *n) ++hits, found = p.dev;
    }
    return hits == 1 ? found : std::nullopt;
}

std::optional<double> lookup(const Record& table, const std::optional<std::string>& grade, double size) {
    const Record& grades = kv::config::section(table, "grades", "tolerances 的尺寸段表");
    if (!grade || !grades.is_object()) return std::nullopt;
    auto g = grades.find(*grade);
    if (g == grades.end() || g->is_null()) return std::nullopt;
    const Record& bounds = kv::config::section(table, "upper_bounds", "tolerances 的尺寸段表");
    if (!bounds.is_array() || !g->is_array())
        throw kv::ValueError("配置 tolerances 的尺寸段表应是列表（upper_bounds、grades." + *grade + "）");
    const std::size_t n = std::min(bounds.size(), g->size());
    for (std::size_t i = 0; i < n; ++i) {
        auto b = number_entry(bounds[i], "tolerances 的 upper_bounds");
        // A null bound has no upper limit and takes every size that reaches it. A null deviation
        // gives none: the grade sets nothing for that step.
        if (!b || *b >= size) return number_entry((*g)[i], "tolerances 的 grades." + *grade);
    }
    return std::nullopt;
}

}  // namespace detail

Deviation general_deviation(const std::optional<std::string>& category, std::optional<double> nominal,
                            const GeneralTolerance& gt, std::string_view written) {
    const bool linear = in_group(LINEAR, category);
    const bool radius = in_group(RADIUS, category);
    // A flat value or own table is answered without loading the configuration, so such drawings do
    // not depend on it.
    if (gt.value) {
        if (category == "angle") return {std::nullopt, gt.label() + " 是长度的，角度请人工填上下限"};
        if ((linear || radius) && nominal) return {*gt.value, ""};
        return {std::nullopt, ""};
    }
    if (gt.table) {
        if (category == "angle") return {std::nullopt, std::string(OWN_TABLE_NOTE)};
        if (!(linear || radius) || !nominal) return {std::nullopt, ""};
        if (auto d = detail::own_deviation(*gt.table, *nominal, written)) return {*d, ""};
        return {std::nullopt, std::string(OWN_TABLE_NOTE)};
    }
    if (!gt.standard || gt.standard->empty()) return {std::nullopt, NOT_RECOGNISED};

    const Record& cfg = kv::config::load("tolerances");
    const Record& standards = kv::config::section(cfg, "standards", "tolerances");
    // Both a `standards` that is no map and an unknown name end up at end(), and a standard set to
    // null is treated alike: the user is asked for limits.
    auto st = standards.is_object() ? standards.find(*gt.standard) : standards.end();
    if (st == standards.end() || st->is_null())
        return {std::nullopt, gt.label() + " 的公差表还没内置，请人工填上下限"};
    const Record& table = *st;
    const std::string where = "tolerances.standards." + *gt.standard;
    if (!table.is_object()) throw kv::ValueError("配置 " + where + " 应是对象");

    // A grade without an alias is looked up as written, while a null alias leaves no key, so
    // lookup finds nothing. Messages keep the declared grade, because label() reads gt.
    std::optional<std::string> key = gt.grade;
    if (gt.grade) {
        if (auto al = table.find("grade_alias"); al != table.end() && al->is_object()) {
            if (auto a = al->find(*gt.grade); a != al->end())
                key = text_entry(*a, *gt.grade, "配置 " + where + ".grade_alias");
        }
    }

    // Angles are settled before the nominal is tested, so they get their note even when no nominal
    // was read.
    if (category == "angle") {
        if (auto n = table.find("angular_note"); n != table.end() && n->is_string())
            return {std::nullopt, n->get<std::string>()};
        return {std::nullopt, ANGLE_DEFAULT};
    }
    // Stands before the min_size test, so a thread smaller than that gets no request to fill in
    // limits.
    if (category == "thread" || !nominal) return {std::nullopt, ""};

    const Record& min_size = kv::config::section(table, "min_size", where);
    if (!min_size.is_number()) throw kv::ValueError("配置 " + where + ".min_size 应是数字");
    // A nominal equal to min_size still goes on to the tables.
    if (*nominal < min_size.get<double>())
        return {std::nullopt, "小于 " + min_size.dump() + "mm 的尺寸 " + *gt.standard + " 没有一般公差，请人工填"};

    // Only the step table the category needs is fetched, and one set to null means no general
    // tolerance and no note.
    const Record* steps = nullptr;
    if (linear) steps = &kv::config::section(table, "linear", where);
    else if (radius) steps = &kv::config::section(table, "radius_chamfer", where);
    else return {std::nullopt, ""};
    if (steps->is_null()) return {std::nullopt, ""};

    auto d = detail::lookup(*steps, key, *nominal);
    // Covers an unknown grade, a size beyond the last bound and a null entry alike.
    if (!d) return {std::nullopt, gt.label() + " 在这个尺寸段没有规定公差，请人工填"};
    return {*d, ""};
}

}  // namespace kv::tolerance
