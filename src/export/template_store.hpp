// The store of named customer templates: one folder per template under TEMPLATES, named by
// the template's safe name, holding the workbook ("模板.xlsx") and its mapping ("映射.json",
// the bytes of Python's json.dumps(…, ensure_ascii=False, indent=2), LF line ends, no final
// line end). Both files are written through a temporary beside them and renamed into place.
//
// Failures (ValueError unless said): the mapping check's errors; "模板名字不能为空";
// "模板里没有「<表>」这张表"; "找不到模板「<名字>」"; a mapping file that is not JSON gives the
// JSON reader's error; a stored rows_per_page below 1 gives "「每页明细」至少 1 行；不填就是自动".
// A refused save creates nothing. File-system errors reach the caller.
#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "export/template_map.hpp"

namespace kv::tpl {

// Stores the workbook at src with the mapping; sets mapping.name to the safe name and gives it.
std::string save_template(const std::filesystem::path& src, Mapping& mapping);
// The stored workbook's path and the stored mapping.
std::pair<std::filesystem::path, Mapping> load_template(const std::string& name);
// The stored templates' names, sorted by their lower-cased code points.
std::vector<std::string> list_templates();
// Removes a stored template; nothing happens when there is none.
void delete_template(const std::string& name);

// The bytes of the mapping file for a mapping.
std::string mapping_file_text(const Mapping& m);

}  // namespace kv::tpl
