#include "export/template_store.hpp"

#include <algorithm>

#include "core/safewrite.hpp"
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

}  // namespace

std::string mapping_file_text(const Mapping& m) {
    jsonio::WriteOptions opt;
    opt.indent = 2;
    opt.newline = "\n";
    return jsonio::write(m.to_dict(), opt);
}

std::string save_template(const fs::path& src, Mapping& mapping) {
    mapping.check();
    std::vector<std::string> sheets = xlsx::Workbook::load(src).sheet_names();
    if (std::find(sheets.begin(), sheets.end(), mapping.sheet) == sheets.end())
        throw ValueError("模板里没有「" + mapping.sheet + "」这张表");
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
