#include "export/template_store.hpp"

#include <algorithm>
#include <climits>

#include "core/safewrite.hpp"
#include "export/template_capacity.hpp"
#include "export/template_files.hpp"
#include "platform/os/fileops.hpp"
#include "platform/xlsx/xlsx.hpp"
#include "util/jsonio.hpp"
#include "util/text.hpp"

namespace kv::tpl {

namespace fs = std::filesystem;

namespace {

void write_replacing(const fs::path& dst, const std::string& bytes) {
    safewrite::replacing(dst, [&](const fs::path& tmp) { platform::file_ops().write_file(tmp, bytes); });
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (!fs::exists(a, ec) || !fs::exists(b, ec)) return false;
    bool eq = fs::equivalent(a, b, ec);
    return !ec && eq;
}

// A header cell in a column of the detail table, at or below its first row and within the
// rows one copy of the table fills (every row below when the table runs to the sheet's end),
// would be written over by the items.
void check_header_outside_details(const xlsx::Sheet& ws, const Mapping& m) {
    const int st = stride(ws, m);
    const std::optional<int> cap = capacity(ws, m, st);
    const long long last = cap && *cap > 0 ? m.detail_row + static_cast<long long>(*cap) * st - 1 : LLONG_MAX;
    for (const auto& [key, coord] : m.header) {
        // a row number written with more than nine digits lies beyond any sheet: no item reaches it
        const std::optional<std::pair<int, int>> cell = xlsx::parse_ref(coord);
        if (!cell) continue;
        const auto [row, col] = *cell;
        if (row < m.detail_row || row > last) continue;
        for (const auto& [field, letters] : m.detail)
            if (xlsx::column_index(letters) == col)
                throw ValueError("表头「" + key + "」的格子 " + text::upper(coord) + " 在明细里（明细从第 " +
                                 std::to_string(m.detail_row) + " 行起填 " + text::upper(letters) +
                                 " 列），会被明细盖掉：请把它对到明细外的格子");
    }
}

}  // namespace

std::string mapping_file_text(const Mapping& m) {
    jsonio::WriteOptions opt;
    opt.indent = 2;
    opt.newline = "\n";
    return jsonio::write(m.to_dict(), opt);
}

std::string save_template(const fs::path& src, Mapping& mapping) {
    mapping.check();
    const xlsx::Workbook wb = xlsx::Workbook::load(src);
    const xlsx::Sheet* ws = wb.find_sheet(mapping.sheet);
    if (!ws) throw ValueError("模板里没有「" + mapping.sheet + "」这张表");
    check_header_outside_details(*ws, mapping);
    std::string safe = safe_name(mapping.name);
    mapping.name = safe;
    fs::path folder = TEMPLATES() / safe;
    create_folders(folder);
    fs::path book = folder / TEMPLATE_FILE;
    if (!same_file(src, book)) write_replacing(book, platform::file_ops().read_file(src, zip::MAX_FILE_BYTES));
    write_replacing(folder / MAPPING_FILE, mapping_file_text(mapping));
    return safe;
}

std::pair<fs::path, Mapping> load_template(const std::string& name) {
    fs::path folder = TEMPLATES() / safe_name(name);
    fs::path file = folder / MAPPING_FILE;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) throw ValueError("找不到模板「" + name + "」");
    Json j = jsonio::read(platform::file_ops().read_file(file, 16u << 20));
    Mapping m = Mapping::from_dict(j);
    // a hand-edited file must not give a capacity below one item
    if (m.rows_per_page && *m.rows_per_page < 1) throw ValueError("「每页明细」至少 1 行；不填就是自动");
    return {folder / TEMPLATE_FILE, m};
}

std::vector<std::string> list_templates() {
    std::vector<std::pair<std::string, std::string>> found;  // (lower-cased, name)
    std::error_code ec;
    fs::path root = TEMPLATES();
    if (!fs::is_directory(root, ec)) return {};
    for (const auto& e : fs::directory_iterator(root, ec)) {
        std::error_code e2;
        if (!fs::is_regular_file(e.path() / TEMPLATE_FILE, e2) || !fs::is_regular_file(e.path() / MAPPING_FILE, e2)) continue;
        std::string n = e.path().filename().string();
        found.emplace_back(text::lower(n), n);
    }
    std::sort(found.begin(), found.end());  // UTF-8 bytes sort as their code points
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

void delete_template(const std::string& name) {
    fs::path folder = TEMPLATES() / safe_name(name);
    std::error_code ec;
    if (fs::is_directory(folder, ec) && !fs::is_symlink(folder, ec)) remove_folder(folder);
}

}  // namespace kv::tpl
