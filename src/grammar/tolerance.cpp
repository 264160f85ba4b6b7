#include "grammar/tolerance_internal.hpp"

#include <algorithm>

#include "util/errors.hpp"
#include "util/numfmt.hpp"
#include "util/regex.hpp"

namespace kv::tolerance {

namespace {

using Record = kv::config::Record;

const char* const NOT_RECOGNISED =
    "图纸的未注公差声明没认全（看不出按哪个标准、多少），请在 ⋯ 菜单「未注公差」里选，或人工填上下限";
const char* const ANGLE_DEFAULT = "角度未注公差请人工填";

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

std::string GeneralTolerance::label() const {
    if (value) return "未注公差 ±" + kv::num::for_people(*value);
    if (!standard || standard->empty()) return "";
    if (grade && !grade->empty()) return *standard + "-" + *grade;
    return *standard;
}

std::optional<GeneralTolerance> resolve(const std::optional<nlohmann::ordered_json>& decl) {
    static const kv::Regex year("-\\d{4}$");
    if (decl && !decl->is_null()) {
        const Record& d = *decl;
        if (!d.is_object()) throw kv::ValueError("未注公差声明应是一组键值（standard、grade、value）");
        if (auto it = d.find("value"); it != d.end() && !it->is_null()) {
            if (!it->is_number()) throw kv::ValueError("未注公差声明的 value 应是数字");
            return GeneralTolerance{std::nullopt, std::nullopt, true, false, it->get<double>()};
        }
        GeneralTolerance r;
        r.declared = true;
        if (auto it = d.find("standard"); it != d.end()) {
            if (auto st = text_entry(*it, "standard", "未注公差声明"); st && !st->empty()) r.standard = year.sub("", *st);
        }
        if (auto it = d.find("grade"); it != d.end()) r.grade = text_entry(*it, "grade", "未注公差声明");
        return r;
    }
    const Record& cfg = kv::config::load("tolerances");
    auto it = cfg.find("default_when_undeclared");
    if (it == cfg.end() || it->is_null() || it->empty()) return std::nullopt;
    const Record& def = *it;
    const std::string where = "tolerances.default_when_undeclared";
    auto standard = text_entry(kv::config::section(def, "standard", where), "standard", "配置 " + where);
    auto grade = text_entry(kv::config::section(def, "grade", where), "grade", "配置 " + where);
    return GeneralTolerance{standard, grade, false, false, std::nullopt};
}

namespace detail {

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
        if (!b || *b >= size) return number_entry((*g)[i], "tolerances 的 grades." + *grade);
    }
    return std::nullopt;
}

}  // namespace detail

Deviation general_deviation(const std::optional<std::string>& category, std::optional<double> nominal,
                            const GeneralTolerance& gt) {
    const bool linear = in_group(LINEAR, category);
    const bool radius = in_group(RADIUS, category);
    if (gt.value) {
        if (category == "angle") return {std::nullopt, gt.label() + " 是长度的，角度请人工填上下限"};
        if ((linear || radius) && nominal) return {*gt.value, ""};
        return {std::nullopt, ""};
    }
    if (!gt.standard || gt.standard->empty()) return {std::nullopt, NOT_RECOGNISED};

    const Record& cfg = kv::config::load("tolerances");
    const Record& standards = kv::config::section(cfg, "standards", "tolerances");
    auto st = standards.is_object() ? standards.find(*gt.standard) : standards.end();
    if (st == standards.end() || st->is_null())
        return {std::nullopt, gt.label() + " 的公差表还没内置，请人工填上下限"};
    const Record& table = *st;
    const std::string where = "tolerances.standards." + *gt.standard;
    if (!table.is_object()) throw kv::ValueError("配置 " + where + " 应是对象");

    std::optional<std::string> key = gt.grade;
    if (gt.grade) {
        if (auto al = table.find("grade_alias"); al != table.end() && al->is_object()) {
            if (auto a = al->find(*gt.grade); a != al->end())
                key = text_entry(*a, *gt.grade, "配置 " + where + ".grade_alias");
        }
    }

    if (category == "angle") {
        if (auto n = table.find("angular_note"); n != table.end() && n->is_string())
            return {std::nullopt, n->get<std::string>()};
        return {std::nullopt, ANGLE_DEFAULT};
    }
    if (category == "thread" || !nominal) return {std::nullopt, ""};

    const Record& min_size = kv::config::section(table, "min_size", where);
    if (!min_size.is_number()) throw kv::ValueError("配置 " + where + ".min_size 应是数字");
    if (*nominal < min_size.get<double>())
        return {std::nullopt, "小于 " + min_size.dump() + "mm 的尺寸 " + *gt.standard + " 没有一般公差，请人工填"};

    const Record* steps = nullptr;
    if (linear) steps = &kv::config::section(table, "linear", where);
    else if (radius) steps = &kv::config::section(table, "radius_chamfer", where);
    else return {std::nullopt, ""};
    if (steps->is_null()) return {std::nullopt, ""};

    auto d = detail::lookup(*steps, key, *nominal);
    if (!d) return {std::nullopt, gt.label() + " 在这个尺寸段没有规定公差，请人工填"};
    return {*d, ""};
}

}  // namespace kv::tolerance
