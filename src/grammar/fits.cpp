#include "grammar/fits_internal.hpp"

#include <cmath>

#include "util/errors.hpp"
#include "util/numfmt.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::fits {

namespace {

using Record = kv::config::Record;

std::string with_hint(std::string_view code) {
    return std::string(code) + " 还没收进配合表，请人工填上下限";
}

// One per-step row of the tables; checks that it covers every size step.
const Record& row_of(const Record& parent, std::string_view key, std::string_view where, std::size_t steps) {
    const Record& row = kv::config::section(parent, key, where);
    if (!row.is_array() || row.size() < steps)
        throw kv::ValueError("配置 " + std::string(where) + "." + std::string(key) + " 应是每个尺寸段一个数的列表");
    return row;
}

// The entry of a per-step row at `step`: a number, or none where the standard gives no value
// for that size (stored as null).
std::optional<double> cell(const Record& row, std::size_t step, std::string_view where) {
    const Record& v = row.at(step);
    if (v.is_null()) return std::nullopt;
    if (!v.is_number()) throw kv::ValueError("配置 " + std::string(where) + " 里有不是数字的值");
    return v.get<double>();
}

std::string not_in_step(std::string_view code, double size) {
    return std::string(code) + " 在 " + kv::num::for_people(size) + "mm 没有规定基本偏差，请人工填上下限";
}

// The ei of a shaft_lower row at `step` for `grade_no`, or none where the standard gives none.
std::optional<double> lower_of_row(const Record& row, const std::string& where, long long grade_no, std::size_t step,
                                   std::size_t steps, bool every_grade) {
    if (!row.is_object()) throw kv::ValueError("配置 " + where + " 应是对象");
    if (!every_grade && row.contains("grades")) {
        const Record& grades = row.at("grades");
        if (!grades.is_array()) throw kv::ValueError("配置 " + where + ".grades 应是等级数字列表");
        bool listed = false;
        for (const auto& g : grades)
            if (g.is_number_integer() && g.get<long long>() == grade_no) listed = true;
        if (!listed) {
            if (!row.contains("other_grades")) return 0.0;
            const Record& og = row.at("other_grades");
            if (!og.is_number()) throw kv::ValueError("配置 " + where + ".other_grades 应是数字");
            return og.get<double>();
        }
    }
    return cell(row_of(row, "values", where, steps), step, where + ".values");
}

// The upper deviation ES of a hole K to ZC, which GB/T 1800.1 derives from the lower deviation ei
// of the shaft of its letter: ES = -ei + Δ up to the letter's `delta_up_to` grade, where
// Δ = IT(n) - IT(n-1) at the size step, and above that grade as `above` says ("mirror": -ei; a
// number: that ES), or not at all where `above` is missing. Sizes up to `mirror_up_to_size`
// take ES = -ei in every grade; `upper` holds the standard's own exceptions by grade and step
// bound. `why` is set where no ES can be given.
std::optional<double> hole_upper(const Record& table, const Record& rule, const Record& shaft_row,
                                 const std::string& code, const std::string& grade, long long grade_no,
                                 std::size_t step, double size, std::size_t steps, std::string& why) {
    constexpr const char* WHERE = "fits.hole_from_shaft_lower";
    auto number = [&](const Record& r, const char* key) {
        if (!r.contains(key) || !r.at(key).is_number())
            throw kv::ValueError(std::string("配置 ") + WHERE + " 的 " + key + " 应是数字");
        return r.at(key).get<double>();
    };
    const std::string shaft_where = "fits.shaft_lower." + kv::text::lower(code.substr(0, 1));
    const auto ei = lower_of_row(shaft_row, shaft_where, grade_no, step, steps, true);
    if (!ei) {
        why = not_in_step(code, size);
        return std::nullopt;
    }
    if (rule.contains("upper") && rule.at("upper").contains(grade)) {
        const Record& bounds = kv::config::section(table, "upper_bounds", "fits");
        for (const auto& [bound, es] : rule.at("upper").at(grade).items())
            if (kv::num::parse_float(bound) == bounds.at(step).get<double>() && es.is_number()) return es.get<double>();
    }
    const Record& sec = kv::config::section(table, "hole_from_shaft_lower", "fits");
    if (size <= number(sec, "mirror_up_to_size")) return -*ei;
    if (static_cast<double>(grade_no) <= number(rule, "delta_up_to")) {
        bool delta_grade = false;
        if (sec.contains("delta_grades") && sec.at("delta_grades").is_array())
            for (const auto& g : sec.at("delta_grades"))
                if (g.is_number_integer() && g.get<long long>() == grade_no) delta_grade = true;
        const Record& it_table = kv::config::section(table, "it", "fits");
        const std::string below = std::to_string(grade_no - 1);
        if (!delta_grade || !it_table.contains(below)) {
            why = with_hint(code);
            return std::nullopt;
        }
        const auto it_n = cell(row_of(it_table, grade, "fits.it", steps), step, "fits.it." + grade);
        const auto it_b = cell(row_of(it_table, below, "fits.it", steps), step, "fits.it." + below);
        if (!it_n || !it_b) {
            why = with_hint(code);
            return std::nullopt;
        }
        return -*ei + (*it_n - *it_b);
    }
    if (!rule.contains("above")) {
        why = with_hint(code);
        return std::nullopt;
    }
    const Record& above = rule.at("above");
    if (above.is_string() && above.get<std::string>() == "mirror") return -*ei;
    if (above.is_number()) return above.get<double>();
    throw kv::ValueError(std::string("配置 ") + WHERE + " 的 above 应是 \"mirror\" 或数字");
}

}  // namespace

const kv::Regex& FIT() {
    static const kv::Regex re("^(?P<letter>[A-HJ-NP-Za-hj-np-z]|JS|Js|js)(?P<grade>\\d{1,2})$");
    return re;
}

namespace detail {

std::optional<std::size_t> step(const Record& table, double size) {
    if (!(size > 0)) return std::nullopt;  // also NaN
    const Record& bounds = kv::config::section(table, "upper_bounds", "fits");
    if (!bounds.is_array()) throw kv::ValueError("配置 fits.upper_bounds 应是数字列表");
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        if (!bounds[i].is_number()) throw kv::ValueError("配置 fits.upper_bounds 里有不是数字的值");
        if (bounds[i].get<double>() >= size) return i;
    }
    return std::nullopt;
}

}  // namespace detail

Lookup deviations(std::string_view code, double size) {
    const std::string code_s(code);
    std::optional<kv::Match> m;
    if (kv::text::is_valid_utf8(code_s)) m = FIT().match(code_s);
    if (!m) return {std::nullopt, "「" + code_s + "」不是配合代号"};

    const Record& table = kv::config::load("fits");
    const std::string letter = m->group("letter");
    const std::string grade = m->group("grade");

    auto st = detail::step(table, size);
    if (!st) {
        const Record& bounds = kv::config::section(table, "upper_bounds", "fits");
        std::string last = bounds.empty() ? std::string("0") : bounds.back().dump();
        return {std::nullopt, kv::num::for_people(size) + "mm 超出配合表的尺寸范围（≤" + last + "）"};
    }
    const std::size_t i = *st;
    const std::size_t steps = kv::config::section(table, "upper_bounds", "fits").size();

    const Record& it_table = kv::config::section(table, "it", "fits");
    if (!it_table.is_object() || !it_table.contains(grade))
        return {std::nullopt, "IT" + grade + " 级还没收进配合表，请人工填上下限"};
    auto it_v = cell(row_of(it_table, grade, "fits.it", steps), i, "fits.it." + grade);
    if (!it_v) return {std::nullopt, "IT" + grade + " 级还没收进配合表，请人工填上下限"};
    const double IT = *it_v;

    const bool hole = letter[0] >= 'A' && letter[0] <= 'Z';
    const std::string key = kv::text::lower(letter);
    // The grade as a number (ASCII digits after the table hit above).
    const long long grade_no = kv::num::parse_int(grade).value_or(-1);

    double es = 0, ei = 0;
    if (key == "js") {
        // GB/T 1800.2: for js7 to js11 an odd IT is first rounded down to the even number below,
        // so the band stays whole micrometres; other grades keep IT/2 (js6 at 18..30 is ±6.5).
        double h = IT / 2;
        if (grade_no >= 7 && grade_no <= 11 && std::fmod(IT, 2.0) == 1.0) h = (IT - 1) / 2;
        es = h;
        ei = -h;
    } else if (const Record& su = kv::config::section(table, "shaft_upper", "fits");
               su.is_object() && su.contains(key)) {
        if (hole) {
            const Record& hfs = kv::config::section(table, "hole_from_shaft", "fits");
            bool listed = false;
            if (hfs.is_array())
                for (const auto& h : hfs)
                    if (h.is_string() && h.get<std::string>() == letter) listed = true;
            if (!listed) return {std::nullopt, "孔 " + with_hint(code_s)};
        }
        auto v = cell(row_of(su, key, "fits.shaft_upper", steps), i, "fits.shaft_upper." + key);
        if (!v) return {std::nullopt, not_in_step(code_s, size)};
        es = *v;
        ei = es - IT;
        if (hole) {
            const double up = -ei, low = -es;
            es = up;
            ei = low;
        }
    } else if (const Record& sl = kv::config::section(table, "shaft_lower", "fits");
               hole && sl.is_object() && sl.contains(key) && table.contains("hole_from_shaft_lower") &&
               kv::config::section(table, "hole_from_shaft_lower", "fits").contains("letters") &&
               table.at("hole_from_shaft_lower").at("letters").contains(letter)) {
        std::string why;
        const auto v = hole_upper(table, table.at("hole_from_shaft_lower").at("letters").at(letter), sl.at(key), code_s,
                                  grade, grade_no, i, size, steps, why);
        if (!v) return {std::nullopt, why};
        es = *v;
        ei = es - IT;
    } else if (const Record& sl = kv::config::section(table, "shaft_lower", "fits");
               !hole && sl.is_object() && sl.contains(key)) {
        const std::string where = "fits.shaft_lower." + key;
        auto v = lower_of_row(sl.at(key), where, grade_no, i, steps, false);
        if (!v) return {std::nullopt, not_in_step(code_s, size)};
        ei = *v;
        es = ei + IT;
    } else {
        return {std::nullopt, with_hint(code_s)};
    }
    // Adding 0.0 turns the -0 of a mirrored zero deviation (H: lower = -0) into 0.
    return {Deviations{kv::num::round6(es / 1000.0) + 0.0, kv::num::round6(ei / 1000.0) + 0.0},
            code_s + " 按 GB/T 1800.2 查表"};
}

}  // namespace kv::fits
