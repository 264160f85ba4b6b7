// CAD drawing conversion: a DXF drawing (text or binary) becomes a one-page vector PDF whose
// line work is vector paths and whose texts are real text, fitted so that the page's long side
// is 1190.55 pt with a 12 pt margin, titled with the file's stem.
//
// Reads no configuration. Not for concurrent use within one process: font registrations are
// process-wide.
//
// Progress: its steps "读取 DXF", "转换图元" (rising with the entities walked) and "写 PDF",
// then 1.
//
// Failures: every refusal is a kv::ValueError with a Chinese message for people (missing file,
// DWG, other formats, an unreadable or empty DXF). Nothing is created at `dst` unless the
// conversion succeeds; the PDF is built in memory and swapped in whole.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "core/progress.hpp"

namespace kv::cadio {

inline const std::string DWG_MESSAGE = "DWG 文件请先在 CAD 软件里「另存为」DXF（或打印成 PDF）再打开";

// Converts `src` into the PDF `dst`; returns the notes for the user (possibly none).
std::vector<std::string> cad_to_pdf(const std::filesystem::path& src, const std::filesystem::path& dst,
                                    const kv::progress::Progress& progress = kv::progress::NO_PROGRESS);

}  // namespace kv::cadio
