// The paper layouts of the three built-in forms and the workbooks made from them (company
// line, title, labels, two heading rows, bordered detail rows, closing line, signatures, A4
// page setup with fixed margins and no fit-to-page). The bytes are the same on every run.
#pragma once
#include <string>
#include <vector>

namespace kv::forms {

// The forms' names, in catalogue order.
std::vector<std::string> book_names();
// The XLSX bytes of one form's workbook; ValueError "没有「{name}」这张表".
std::string make_book(const std::string& name);

}  // namespace kv::forms
