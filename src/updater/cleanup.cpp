/*
 * Removes what earlier updates left behind, in the program folder and in the updates folder, and
 * keeps the version shown in the system's app list in step with the running one. Cleaning runs
 * under the update lock and is skipped when the lock cannot be had. Backups are deleted only when
 * no switch is pending and the current counterpart is present. An entry that cannot be deleted is
 * passed over, so the rest is still cleaned.
 */
#include "updater/cleanup.hpp"

#include <atomic>

#include "core/applog.hpp"
#include "platform/os/fileops.hpp"
#include "platform/os/paths.hpp"
#include "platform/os/update_lock.hpp"
#include "updater/download.hpp"
#include "updater/folders.hpp"
#include "updater/swap.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

namespace kv::updater {

namespace fs = std::filesystem;

namespace {
applog::Logger logger() { return applog::get_logger("src.updater"); }

// Default entry, used as long as no other has been set.
InstalledEntry& no_entry() {
    static InstalledEntry e;
    return e;
}
std::atomic<InstalledEntry*> g_entry{nullptr};

// Compares whole path components, so "C:/a" is an ancestor of "C:/a/b" but not of "C:/ab". Equal
// paths count as ancestors too. The empty last component that a trailing slash produces is
// ignored.
bool is_ancestor(const fs::path& a, const fs::path& b) {
    auto ai = a.begin(), bi = b.begin();
    for (; ai != a.end(); ++ai, ++bi) {
        if (ai->empty() && std::next(ai) == a.end()) break;
        if (bi == b.end() || *ai != *bi) return false;
    }
    return true;
}

// Resolves links and relative parts so that two spellings of one folder compare equal; the path
// need not exist. If resolving fails, the purely textual normal form is used.
fs::path canon(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? p.lexically_normal() : c;
}
}  // namespace

InstalledEntry& installed_entry() {
    InstalledEntry* e = g_entry.load();
    return e ? *e : no_entry();
}
// A null pointer brings the default entry back.
void set_installed_entry_for_tests(InstalledEntry* e) { g_entry = e; }

bool remove_tree(const fs::path& p) {
    return retry([&] { platform::file_ops().remove_tree(p); }, "删掉 " + p.filename().string());
}

void cleanup() { detail::cleanup_with(install_dir(), platform::exe_path()); }

void detail::cleanup_with(const std::optional<fs::path>& target, const fs::path& exe) {
    auto h = platform::acquire_update_lock(0);
    if (!h) {
        logger().info("[更新] 正在更新，这次不清理旧文件");
        return;
    }
    // Releases the lock on each way out, including the early returns and an exception from listing
    // a folder.
    struct Release {
        std::optional<platform::LockHandle> h;
        ~Release() { platform::release_update_lock(h); }
    } release{h};
    auto& ops = platform::file_ops();
    std::error_code ec;
    // symlink_status looks at the entry itself, so even a link with a missing target counts as a
    // journal. The updates folder further down is cleaned in this case as well.
    if (target && fs::exists(fs::symlink_status(*target / SWAP_JOURNAL, ec))) {
        // A switch is unfinished: a backup may be the only whole copy of a version.
        logger().warning("[更新] 上次换程序文件还没换完，这次不删备份");
    } else if (target) {
        // A backup may go only if the part it backs up is there: without the internal folder its
        // ".old-" copies stay, and likewise for the program file.
        bool has_internal = fs::is_directory(fs::symlink_status(*target / INTERNAL_DIR, ec));
        bool has_exe = fs::is_regular_file(fs::symlink_status(*target / APP_EXE, ec));
        const std::string old_internal = std::string(INTERNAL_DIR) + ".old-";
        const std::string old_exe = std::string(APP_EXE) + ".old-";
        // copies of a swap that stopped before its switch began
        const std::string new_internal = std::string(INTERNAL_DIR) + ".new-";
        const std::string new_exe = std::string(APP_EXE) + ".new-";
        const std::string journal_tmp = std::string(SWAP_JOURNAL) + ".tmp";
        for (const auto& e : fs::directory_iterator(*target)) {  // an unlistable folder raises
            std::string name = e.path().filename().string();
            // The try is inside the loop so that one locked entry does not keep the others from
            // being removed.
            try {
                if (has_internal && text::starts_with(name, old_internal)) ops.remove_tree(e.path());
                else if (has_exe && text::starts_with(name, old_exe)) ops.remove(e.path());
                else if (text::starts_with(name, new_internal) || text::starts_with(name, new_exe))
                    ops.remove_tree(e.path());
                else if (name == journal_tmp) ops.remove(e.path());
            } catch (const OsError&) {
            }
        }
    }
    fs::path d = updates_dir();
    if (!fs::is_directory(d, ec)) return;
    // Leaves the updates folder alone when the installed program lies in it or is the same folder;
    // emptying it would delete the program.
    if (target && is_ancestor(canon(d), canon(*target))) return;
    if (is_ancestor(canon(d), canon(exe))) return;  // running from a staged copy
    for (const auto& e : fs::directory_iterator(d)) {
        try {
            // A link to a folder is not followed: it counts as a plain entry and is removed
            // itself, not what it points to.
            if (fs::is_directory(fs::symlink_status(e.path()))) ops.remove_tree(e.path());
            else ops.remove(e.path());
        } catch (const OsError&) {
        } catch (const fs::filesystem_error&) {
        }
    }
}

void sync_installed_version(const std::string& version) {
    auto target = install_dir();
    if (!target) return;
    try {
        InstalledEntry& e = installed_entry();
        auto loc = e.install_location();
        if (!loc) return;
        fs::path a = canon(fs::path(*loc)), b = canon(*target);
        // Each path being an ancestor of the other means they are the same folder. An entry that
        // belongs to a copy installed elsewhere is left unchanged.
        if (!is_ancestor(a, b) || !is_ancestor(b, a)) return;
        auto shown = e.display_version();
        // Avoids a write and a log line when the version shown is already right.
        if (shown && *shown == version) return;
        e.set_display_version(version);
        logger().info("[更新] 「设置 › 应用」里的版本号改为 %s", version);
    } catch (const std::exception&) {
    }
}

}  // namespace kv::updater
