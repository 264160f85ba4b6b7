// The project store: every drawing's work lives in a project folder under the data folder,
// found by the SHA-1 of the drawing file's bytes (never by its name or place). The folder
// is locked against other processes while a session edits it (counted within a process),
// and holds the plan file "检验方案.json" with its backup, saved so that a crash never
// loses or damages both, and read back with recovery from a broken file. Beside the plan it
// keeps the page models that text recognition made of the working PDF ("识别页面.json"), so
// that reopening the drawing does not read its picture pages again.
//
// Configuration: none. Logger: "src.project" (error lines for files set aside).
//
// Failures, per call:
//   file_digest   ValueError for a folder or another non-regular file; OsError
//                 (FileNotFoundError, PermissionError) when the file cannot be read.
//   hold          Busy when another process holds the folder; StorageError (words for
//                 people naming the folder) when the folder or the lock file cannot be made.
//                 release raises nothing.
//   save          StorageError 「检验方案存不进工程文件夹 <folder>：<reason>」 for a failure of
//                 the file system at any step (folder, write, flush, renames), after the
//                 temporary files are removed; the plan file and the backup stay as they were,
//                 or the plan file is complete and the backup holds the previous save.
//   load_or_recover  never fails for a broken file (it is set aside, logged and named in a
//                 note); OsError of a read, test or rename passes out unchanged.
//   save_pages    OsError of any step, after the temporary is removed; the earlier pages
//                 file stays as it was.
//   load_pages    raises nothing: a pages file that is missing, unreadable, damaged or
//                 made for another PDF or recognition gives no pages (logged).
// The lock table is guarded by a mutex; every other call holds no state and may run on any
// thread, but saves and loads of one folder must not overlap (the session serialises them).
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/plan.hpp"
#include "pdfio/page_model.hpp"
#include "util/errors.hpp"

namespace kv::project {

// The per-user data folder: $LOCALAPPDATA when set and not empty, else the home folder,
// followed by "Korvane". Fixed at first use; nothing is created here.
const std::filesystem::path& DATA_DIR();
// DATA_DIR / "工程": the parent of every project folder.
const std::filesystem::path& PROJECTS();

inline constexpr std::string_view PLAN_NAME = "检验方案.json";
inline constexpr std::string_view BACKUP_NAME = "检验方案.json.bak";
inline constexpr std::string_view LOCK_NAME = "打开中.lock";
// Format version the writer writes; files of a higher version are never read nor replaced.
inline constexpr int VERSION = 1;

// ---- Project folders ------------------------------------------------------------------------

// SHA-1 of every byte of the file, 40 lower-case hex digits (read in pieces, any size).
std::string file_digest(const std::filesystem::path& path);
// SHA-1 of bytes already in memory, in the same form.
std::string content_digest(std::string_view bytes);
// PROJECTS / the first 16 characters of `digest` (all of it when shorter). Touches nothing.
std::filesystem::path folder_for(std::string_view digest);
// folder_for(file_digest(src)), and that folder / PLAN_NAME.
std::filesystem::path project_dir(const std::filesystem::path& src);
std::filesystem::path project_path(const std::filesystem::path& src);

// ---- Folder lock ------------------------------------------------------------------------------

// Another process (another window) holds the drawing's folder.
class Busy : public ValueError {
public:
    Busy();
};
inline constexpr std::string_view BUSY_MESSAGE =
    "这张图纸已经在另一个Velqor窗口里打开了（可能是另一处装的软件，或另一个开发版），"
    "请在那个窗口里接着改：两边同时改会互相盖掉核对记录";

// Holds the folder for this process: the first hold creates the folder and the empty lock
// file "打开中.lock" and locks its byte 0; later holds (any spelling of the same path) only
// count. The kernel drops the lock when the process ends, however it ends.
void hold(const std::filesystem::path& folder);
// Gives up one hold; the last one unlocks. A folder not held is no error.
void release(const std::filesystem::path& folder);

// ---- Plan file ------------------------------------------------------------------------------

// A plan read from a file, with every top-level member but `plan` (in file order).
struct Loaded {
    plan::Plan plan;
    nlohmann::ordered_json meta;
};

// What load_or_recover found: no plan (recognise the drawing anew) or the loaded one, and
// at most one note for the user about files set aside.
struct Recovered {
    std::optional<Loaded> loaded;
    std::vector<std::string> notes;
};

// Writes the whole plan as the folder's plan file, keeping the previous one as the backup,
// and returns the save time "YYYY-MM-DDTHH:MM:SS" (local). `src` is the drawing path the
// session was given; `digest` is written last when not empty.
std::string save(const plan::Plan& plan, const std::filesystem::path& folder, const std::filesystem::path& src,
                 std::string_view digest = {});

// Reads the plan file, else the backup; a file that cannot be read is renamed aside to
// "<name>.bad-<YYYYmmddHHMMSS>", one written by a newer version to "<name>.newer-<stamp>";
// both are kept for good.
Recovered load_or_recover(const std::filesystem::path& folder);
// load_or_recover without the notes.
std::optional<Loaded> load(const std::filesystem::path& folder);

// ---- Recognised pages -----------------------------------------------------------------------

inline constexpr std::string_view PAGES_NAME = "识别页面.json";
// Format version of the pages file; a file of any other version is read again, never trusted.
inline constexpr int PAGES_VERSION = 1;

// What kept page models were made from: the working PDF's digest (file_digest) and a text
// that names the recognition that read them (its settings, models and program).
struct PagesKey {
    std::string pdf;
    std::string recognition;
    bool operator==(const PagesKey&) const = default;
};

// Writes the page models (by page index, from 0) as the folder's pages file for `key`, all or
// nothing: a temporary beside it, flushed to the disk, then renamed over the earlier file.
// The file carries the digest of its pages, so that a damaged copy is never taken for one.
void save_pages(const std::filesystem::path& folder, const PagesKey& key, const std::map<int, pdfio::PageData>& pages);
// The page models of the folder's pages file when it was written for `key` and is whole; no
// pages otherwise (the reason is logged).
std::map<int, pdfio::PageData> load_pages(const std::filesystem::path& folder, const PagesKey& key);

}  // namespace kv::project
