// Detail items of a built-in form: one per detail row, the plan's inspection rows (texts in
// full mode, a requirement check's clause without its number, the key mark after a key
// characteristic's category) followed by the form's extra rows; and cutting items into
// copies of the form. A key characteristic with a category while the catalogue has no
// key_mark raises KeyError.
#pragma once
#include <optional>
#include <vector>

#include "core/config.hpp"
#include "domain/plan.hpp"
#include "export/template_xlsx/detail.hpp"

namespace kv::forms {

struct Item {
    templ::DetailRecord values;
    std::optional<double> usl;
    std::optional<double> lsl;
    bool judge = true;
};

std::vector<Item> items(const plan::Plan& plan, const config::Record& form, const config::Record& cfg);

// Consecutive groups of `rows` (at least 1) entries; one empty group when there are none.
template <class T>
std::vector<std::vector<T>> split_copies(const std::vector<T>& all, long long rows) {
    std::vector<std::vector<T>> out;
    for (std::size_t i = 0; i < all.size(); i += static_cast<std::size_t>(rows))
        out.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(i),
                         all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), i + static_cast<std::size_t>(rows))));
    if (out.empty()) out.emplace_back();
    return out;
}

}  // namespace kv::forms
