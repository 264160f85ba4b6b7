// Exporting a plan into one of the built-in forms: the form's workbook is opened, every
// inspection row (and the form's extra rows) becomes a detail row, further copies of the form
// follow down the same sheet with page breaks and one print scale, the header goes into every
// copy, texts are fitted into their cells, and each row gets its judgement and defect
// formulas and the highlighting of results out of limits. The workbook at dst is written
// once, at the end, all or nothing. Returns one note for the user, "{name}共 {items} 项，分
// {copies} 份、{pages} 页", the items being the plan's inspection rows.
//
// Reads config/forms.json (catalogue.hpp). Fails, before anything is written, with the
// plan's limit error, "没有「{name}」这张表", the workbook's read error, KeyError for a
// missing catalogue key, or ValueError for a bad setting.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "domain/plan.hpp"

namespace kv::forms {

std::vector<std::string> export_form(const plan::Plan& plan, const std::string& name,
                                     const std::filesystem::path& dst);

}  // namespace kv::forms
