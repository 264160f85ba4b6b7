/*
 * Finds or makes the XLSX file behind a chosen template and tells what would be lost by saving it
 * again. converted() reads and hashes the file in one pass, decides by its first bytes rather than
 * its suffix, and keeps the result under a path built from the hash. roundtrip_warnings() counts
 * special parts before and after a load and save in memory and reports the differences.
 */
#include "export/template_files.hpp"


#include <cerrno>
#include <cstdio>

#include "core/safewrite.hpp"
#include "platform/os/fileops.hpp"
#include "platform/xlsx/xlsx.hpp"
#include "platform/xlsx/zip_package.hpp"
#include "project/project.hpp"
#include "util/errors.hpp"
#include "util/regex.hpp"
#include "util/sha1.hpp"
#include "util/text.hpp"

namespace kv::tpl {

namespace fs = std::filesystem;

std::string stem_of(const fs::path& p) {
    std::string name = p.filename().string();
    std::size_t dot = name.rfind('.');
    // "a.b.xlsx" gives "a.b": only the last suffix goes.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return name;
    return name.substr(0, dot);
}

fs::path TEMPLATES() { return project::DATA_DIR() / "模板"; }

void create_folders(const fs::path& folder) {
    std::error_code ec;
    // A folder that already exists is no error, so callers need not look first.
    fs::create_directories(folder, ec);
    if (ec) throw_os_error("建不了文件夹 " + folder.string(), ec.value());
}

void remove_folder(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) throw_os_error("删不掉文件夹 " + folder.string(), ec.value());
}

namespace {

// Reads the whole file (at most the package limit) while its SHA-1 is taken.
std::string read_hashed(const fs::path& path, std::string& hex) {
    std::error_code ec;
    if (!fs::exists(path, ec)) throw FileNotFoundError("找不到文件：" + path.string());
    if (!fs::is_regular_file(path, ec)) throw ValueError("不是文件：" + path.string());
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw_os_error("打不开文件 " + path.string(), errno);
    kv::Sha1 sha;
    std::string data;
    char buf[1 << 16];
    bool too_big = false;
    for (;;) {
        std::size_t n = std::fread(buf, 1, sizeof buf, f);
        if (n == 0) break;
        // Checked before the append, so data never grows past the limit, however large the file
        // is.
        if (data.size() + n > zip::MAX_FILE_BYTES) {
            too_big = true;
            break;
        }
        sha.add(buf, n);
        data.append(buf, n);
    }
    bool bad = std::ferror(f) != 0;
    // Saved before fclose(), which may change errno.
    int err = errno;
    std::fclose(f);
    if (bad) throw_os_error("读不了文件 " + path.string(), err);
    if (too_big) throw ValueError("「" + path.filename().string() + "」大于 100 MiB，不像是检验表模板");
    // Set only on success; after a throw the caller's string is unchanged.
    hex = sha.hex();
    return data;
}

void write_atomic(const fs::path& dst, const std::string& bytes) {
    safewrite::replacing(dst, [&](const fs::path& tmp) { platform::file_ops().write_file(tmp, bytes); });
}

}  // namespace

fs::path converted(const fs::path& path, const std::vector<std::shared_ptr<officeio::Converter>>& converters) {
    std::string hex;
    std::string data = read_hashed(path, hex);
    // With the content hash in the path, an edited file gets a folder of its own and does not pick
    // up the conversion of its earlier content.
    fs::path target = TEMPLATES() / CONVERTED / hex.substr(0, 16) / (stem_of(path) + ".xlsx");
    // A ZIP package needs no converter. Its copy is written anew on each call, whereas the branch
    // for old workbooks reuses a target that exists.
    if (data.size() >= 4 && data.compare(0, 4, "PK\x03\x04", 4) == 0) {
        create_folders(target.parent_path());
        write_atomic(target, data);
        return target;
    }
    static const std::string CFB("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    if (data.size() < 8 || data.compare(0, 8, CFB) != 0)
        throw ValueError("「" + path.filename().string() + "」不是 Excel 文件，请选 .xlsx 或 .xls");
    std::error_code ec;
    if (fs::is_regular_file(target, ec)) return target;
    officeio::xls_to_xlsx(path, target, converters);
    return target;
}

PartCounts parts(const std::string& bytes) {
    // The full match leaves out relationship parts such as "xl/drawings/_rels/drawing1.xml.rels".
    static const Regex drawing(R"(xl/drawings/drawing[0-9]+\.xml)");
    PartCounts out;
    zip::Package pkg = zip::Package::from_bytes(bytes);
    for (const std::string& n : pkg.names()) {
        if (drawing.fullmatch(n)) {
            std::string x = pkg.read(n);
            std::size_t at = 0;
            while ((at = x.find("<xdr:sp", at)) != std::string::npos) {
                at += 7;
                // The character after the name has to end it, or "<xdr:spPr" inside a shape would
                // be counted as another shape.
                if (at < x.size() && (x[at] == ' ' || x[at] == '>')) ++out.shapes;
            }
        } else if (text::ends_with(n, "vbaProject.bin")) {
            ++out.vba;
        } else if (text::starts_with(n, "xl/ctrlProps/")) {
            ++out.controls;
        }
    }
    return out;
}

std::vector<std::string> roundtrip_warnings(const fs::path& path) {
    // Both counts come from this one read, so a change on disk in between cannot distort the
    // comparison.
    std::string bytes = zip::read_file_capped(path);
    PartCounts before = parts(bytes);
    xlsx::Workbook wb = xlsx::Workbook::load_bytes(bytes, path.filename().string());
    PartCounts after = parts(wb.save_bytes());
    std::vector<std::string> out;
    if (before.shapes > after.shapes)
        out.push_back("模板里有 " + std::to_string(before.shapes - after.shapes) +
                      " 个文本框 / 形状，导出后会丢；需要保留的文字请改成写在单元格里");
    // Macros are reported whenever the template has them, without looking at the saved copy;
    // shapes and controls are reported only if their number drops.
    if (before.vba > 0) out.push_back("模板里的宏不会带到导出的表里");
    if (before.controls > after.controls) out.push_back("模板里的复选框、按钮这类控件导出后会丢");
    return out;
}

}  // namespace kv::tpl
