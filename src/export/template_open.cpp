/*
 * Opens a customer's template and gathers what a page needs to set up its mapping: sheet names,
 * the chosen sheet's grid, a guessed mapping, warnings and the field lists. An .xls file is
 * converted first, and everything after that, including the returned path, refers to the converted
 * copy. The guess is not checked here and may still lack a detail row.
 */
#include "export/template_open.hpp"

#include "export/template_capacity.hpp"
#include "export/template_files.hpp"
#include "export/template_map.hpp"
#include "platform/xlsx/xlsx.hpp"
#include "util/text.hpp"

namespace kv::tpl {

namespace fs = std::filesystem;

namespace {

// A leading or trailing dot gives no suffix, so ".xls" and "form." are refused, while "Form.XLSX"
// gives ".xlsx".
std::string suffix_of(const fs::path& p) {
    std::string name = p.filename().string();
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return text::lower(name.substr(dot));
}

// Compares whole path components, so "ab/x" is not inside "a"; the folder itself does not count as
// inside either.
bool inside(const fs::path& p, const fs::path& folder) {
    std::error_code ec;
    fs::path a = fs::weakly_canonical(fs::absolute(p), ec);
    fs::path b = fs::weakly_canonical(fs::absolute(folder), ec);
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai)
        if (ai == a.end() || *ai != *bi) return false;
    return ai != a.end();
}

}  // namespace

Json open_template(const fs::path& path, const std::optional<std::string>& sheet,
                   const std::vector<std::shared_ptr<officeio::Converter>>& converters) {
    std::string suffix = suffix_of(path);
    fs::path read;
    if (suffix == ".xls") read = converted(path, converters);
    else if (suffix == ".xlsx" || suffix == ".xlsm") read = path;
    else throw ValueError("请选 Excel 文件（.xlsx 或老版的 .xls）");
    xlsx::Workbook wb = xlsx::Workbook::load(read);
    const xlsx::Sheet* ws = nullptr;
    if (sheet && !sheet->empty()) ws = wb.find_sheet(*sheet);
    // An unknown sheet name falls back to the first sheet without an error; the "sheet" entry of
    // the result tells which one was read.
    if (!ws) ws = &wb.sheet_at(0);
    Mapping guess = guess_mapping(*ws, stem_of(read));

    Json warnings = Json::array();
    // Decided by where the file lies, so a converted copy that is opened directly gets this
    // warning too.
    if (inside(read, TEMPLATES() / CONVERTED)) warnings.push_back("这个文件是 .xls，已经转成 .xlsx 再读；导出的检验表是 .xlsx");
    for (const auto& w : roundtrip_warnings(read)) warnings.push_back(w);
    // Samples are looked for from the detail row on, so without one the user is asked to choose it
    // instead.
    if (guess.detail_row != 0) {
        for (const auto& w : sample_warnings(*ws, guess)) warnings.push_back(w);
    } else {
        warnings.push_back(
            "没认出明细从哪一行开始：在左边点「图纸标注」这些字段，再点模板里第一行明细的格子。一项一列的横排表（比如首巡检表）现在还不支持");
    }
    Json fields = Json::object();
    fields["header"] = HEADER_KEYS;
    Json detail = Json::array();
    for (const auto& [k, label] : DETAIL_FIELDS) detail.push_back(Json::array({k, label}));
    fields["detail"] = std::move(detail);

    Json out = Json::object();
    out["path"] = read.string();
    out["sheets"] = wb.sheet_names();
    out["sheet"] = ws->title();
    out["grid"] = grid(*ws);
    out["guess"] = guess.to_dict();
    out["warnings"] = std::move(warnings);
    out["fields"] = std::move(fields);
    return out;
}

}  // namespace kv::tpl
