// The files behind customer templates: the template store folder, the conversion cache of old
// .xls workbooks, and the round-trip check of what a save through the workbook layer loses.
//
// Failures: converted() raises ValueError for a file that is neither an XLSX package nor an
// old binary workbook ("「<文件名>」不是 Excel 文件，请选 .xlsx 或 .xls") and the converter's
// errors unchanged; file-system errors reach the caller. roundtrip_warnings() raises the
// workbook layer's error for an unreadable workbook.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "officeio/officeio.hpp"

namespace kv::tpl {

// The template store folder: "模板" in the data folder.
std::filesystem::path TEMPLATES();
inline constexpr const char* TEMPLATE_FILE = "模板.xlsx";
inline constexpr const char* MAPPING_FILE = "映射.json";
// The conversion cache folder inside the template store.
inline constexpr const char* CONVERTED = ".转换";

// A file's name without its last suffix ("a." and ".x" keep their whole name).
std::string stem_of(const std::filesystem::path& p);
// Creates a folder with its missing parents; OsError with a Chinese message on failure.
void create_folders(const std::filesystem::path& folder);
// Removes a folder with everything in it; OsError with a Chinese message on failure.
void remove_folder(const std::filesystem::path& folder);

// The XLSX file to read for an ".xls" file: its copy (an XLSX package under an .xls name) or
// its conversion, kept in the cache under the first 16 hex digits of the file's SHA-1 and the
// file's stem. A conversion is made once per content and stem.
std::filesystem::path converted(const std::filesystem::path& path,
                                const std::vector<std::shared_ptr<officeio::Converter>>& converters =
                                    officeio::default_converters());

struct PartCounts {
    int shapes = 0;    // shape elements in the drawing parts
    int vba = 0;       // macro projects
    int controls = 0;  // form control properties
    bool operator==(const PartCounts&) const = default;
};
// The counts of a package's bytes.
PartCounts parts(const std::string& bytes);

// What a load and save through the workbook layer would lose, in the order shapes, macros,
// controls; empty when nothing is lost.
std::vector<std::string> roundtrip_warnings(const std::filesystem::path& path);

}  // namespace kv::tpl
