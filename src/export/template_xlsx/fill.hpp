// Filling a customer's own report workbook with a plan, page by page: one detail row per
// inspection row, header values behind the labels already in their cells, the template's
// sample items cleared. When a copy of the form is full, the next page goes to the next copy
// lower on the sheet (the mapping's blocks), then to copies of the whole sheet; a template
// whose detail area runs to the sheet's end takes every item downward, each later item with
// the first item's formats. Everything else stays as the customer made it; the workbook at
// dst is written once, at the end, all or nothing. Returns the notes for the user: how many
// items went on how many pages and where ("明细 {n} 项，…"), then, when the template had
// sample items, that they were replaced.
//
// Fails, with dst not written: the plan's limit error (before the template is opened), the
// workbook's read error, "模板里没有「{sheet}」这张表，模板可能被换过，请重新对应",
// "「每页明细」至少 1 行；不填就是自动", ValueError for cells beyond XFD1048576, and
// "模板「{name}」的明细写不下：…" naming the rows of the template sheet where an item would
// be lost: mapped cells merged into another row or with another mapped column, or, past the
// items the template's table holds by itself (a larger 每页明细), the template's own words.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "domain/plan.hpp"
#include "export/template_capacity.hpp"
#include "export/template_map.hpp"
#include "platform/xlsx/xlsx.hpp"

namespace kv::templ {

std::vector<std::string> fill_template(const plan::Plan& plan, const std::filesystem::path& tpl,
                                       const tpl::Mapping& mapping, const std::filesystem::path& dst);

}  // namespace kv::templ
