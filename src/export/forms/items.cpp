/*
 * Flattens the plan's inspection rows, then the form's extra rows, into one list of records in
 * that order. Plan rows carry their limits along; extra rows have none.
 */
#include "export/forms/items.hpp"

namespace kv::forms {

namespace {

templ::CellValue from_json(const config::Record& v) {
    if (v.is_string()) return v.get<std::string>();
    // Tested before is_number, which holds for integers too. Null, booleans, lists and objects end
    // as an empty value.
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number()) return v.get<double>();
    return {};
}

}  // namespace

std::vector<Item> items(const plan::Plan& plan, const config::Record& form, const config::Record& cfg) {
    std::vector<Item> out;
    for (const auto& row : plan.inspection_rows()) {
        const plan::Characteristic& c = *row.characteristic;
        Item it;
        it.values = templ::detail_values(c, true, nullptr);
        // These values replace those set by detail_values, so this must follow it.
        if (c.origin == kv::plan::Origin::tech) {
            if (c.category.value_or("") == "measurable" && !c.name.empty()) it.values.set("category", c.name);
            it.values.set("raw", c.raw + templ::manual_basis(c));
        }
        if (c.is_key) {
            // Runs after the category may have been replaced, so the mark lands on the final text.
            // An empty category gets no mark.
            if (auto* cat = std::get_if<std::string>(it.values.find("category")); cat && !cat->empty())
                *cat += config::string(cfg, "key_mark", "forms");
        }
        it.usl = c.usl;
        it.lsl = c.lsl;
        out.push_back(std::move(it));
    }
    if (form.is_object() && form.contains("extra_rows") && form["extra_rows"].is_array()) {
        for (const auto& entry : form["extra_rows"]) {
            Item it;
            // An entry that is not an object still yields a blank item and so takes up a detail
            // row.
            if (entry.is_object())
                for (const auto& [k, v] : entry.items()) it.values.set(k, from_json(v));
            out.push_back(std::move(it));
        }
    }
    return out;
}

}  // namespace kv::forms
