// All-or-nothing replacement of output files: every target is written to a temporary
// beside it, and only when all are complete are they swapped in together.
//
// A swap keeps each target's previous content under a second name (its backup, "~<stem>.
// <8 hex digits>.old<suffix>") made as a hard link, then renames the temporary onto the target,
// so that at every moment the target holds either its previous or its new content. On a file
// system without hard links the target is moved aside instead, which leaves it missing between
// two renames. Either way a journal of the set being replaced lies in JOURNAL_DIR() while the
// scope runs: the temporaries, the targets with their backups, and whether the swap was
// completed. A process that ends in the middle (killed, or its power gone) leaves its journal
// behind, and `recover` finishes it: an incomplete swap is undone (every target gets its previous
// content back, a target that did not exist before is removed), a completed one loses its
// backups, and the temporaries go. `recover` runs at the program's start and before every
// replacement; a journal whose process still runs (it holds a lock on the journal) is left alone.
//
// Order on disk for each target: the temporary is flushed, renamed onto the target, then the
// target's folder is flushed; the journal is flushed before each step it describes.
//
// Failures: a folder standing where a target should be is refused (StorageError, EISDIR) and
// is never moved aside. Before the body runs, a file is made and removed in each target's
// folder, so that a folder that may not be written, a read-only disk, a name too long or a file
// where a folder should be is refused as a StorageError naming the targets and their folder
// ("「a.pdf」写不进文件夹 /x：磁盘只读"); so is a full disk met by the body, and any failure of
// the file system at the swap other than a permission error. A permission error at the swap
// (a target held open by another program) and every other error of the body pass on
// unchanged, after the undoing described below; a journal that cannot be written is logged and
// the replacement goes on without it.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kv::safewrite {

// The body writes every temporary in full. With one target see the overload below.
void replacing(const std::vector<std::filesystem::path>& dsts,
               const std::function<void(const std::vector<std::filesystem::path>&)>& body);
// One target: the body receives the single temporary path.
void replacing(const std::filesystem::path& dst, const std::function<void(const std::filesystem::path&)>& body);

// "~<stem>.<8 hex digits>.<tag><suffix>" in the folder of dst.
std::filesystem::path temp_for(const std::filesystem::path& dst, const std::string& tag);
// Swaps every (temporary, target) pair in, or undoes what it did and raises the error. Each
// temporary is flushed to disk before it takes its target's name, and each target's folder
// after the names are in place, so that a power cut leaves no empty file under a final name.
void commit(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& pairs);

// The folder of the journals: "替换中" in the data folder.
std::filesystem::path JOURNAL_DIR();
// Finishes the replacements whose process ended in the middle (see above); raises nothing:
// what it cannot finish now is logged and tried again next time.
void recover();

}  // namespace kv::safewrite
