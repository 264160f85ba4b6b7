#include "updater/swap.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>

#include "core/applog.hpp"
#include "platform/os/fileops.hpp"
#include "platform/os/spawn.hpp"
#include "platform/os/update_lock.hpp"
#include "updater/cleanup.hpp"
#include "updater/download.hpp"
#include "updater/folders.hpp"
#include "updater/manifest.hpp"
#include "util/errors.hpp"
#include "util/jsonio.hpp"
#include "util/text.hpp"

namespace kv::updater {

namespace fs = std::filesystem;
using platform::FileId;

namespace {
applog::Logger logger() { return applog::get_logger("src.updater"); }

platform::FileOps& ops() { return platform::file_ops(); }

std::string stamp_of(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    return buf;
}

// The names of one switch in the install folder.
struct Names {
    std::string stamp;
    fs::path dir, exe, exe_new, exe_old, in, in_new, in_old;
    Names(const fs::path& target, const std::string& s)
        : stamp(s),
          dir(target),
          exe(target / APP_EXE),
          exe_new(target / (std::string(APP_EXE) + ".new-" + s)),
          exe_old(target / (std::string(APP_EXE) + ".old-" + s)),
          in(target / INTERNAL_DIR),
          in_new(target / (std::string(INTERNAL_DIR) + ".new-" + s)),
          in_old(target / (std::string(INTERNAL_DIR) + ".old-" + s)) {}
};

// What the journal records: the stamp of the names, and which files the new copies are.
struct Plan {
    std::string stamp;
    FileId program;
    FileId internal;
};

bool there(const fs::path& p) { return ops().file_id(p).has_value(); }
bool is(const fs::path& p, const FileId& id) {
    auto f = ops().file_id(p);
    return f && *f == id;
}
std::string name_of(const fs::path& p) { return p.filename().string(); }

// The stamp of a swap starting now: the local time, or the next second whose backup names are
// free (a swap completed by a repair in this same second keeps its backups).
std::string free_stamp(const fs::path& target) {
    std::time_t t = std::time(nullptr);
    for (int i = 0;; ++i) {
        std::string stamp = stamp_of(t + i);
        if (i == 60 || (!there(target / (std::string(APP_EXE) + ".old-" + stamp)) &&
                        !there(target / (std::string(INTERNAL_DIR) + ".old-" + stamp))))
            return stamp;
    }
}

jsonio::Json id_json(const FileId& id) { return jsonio::Json::array({id.dev, id.ino}); }
FileId id_of(const jsonio::Json& j) {
    auto whole = [](const jsonio::Json& v) {
        return v.is_number_unsigned() || (v.is_number_integer() && v.get<long long>() >= 0);
    };
    if (!j.is_array() || j.size() != 2 || !whole(j[0]) || !whole(j[1])) throw ValueError("不是文件标识");
    return FileId{j[0].get<std::uint64_t>(), j[1].get<std::uint64_t>()};
}

fs::path journal_of(const fs::path& target) { return target / SWAP_JOURNAL; }

void write_journal(const fs::path& target, const Plan& p) {
    jsonio::Json j;
    j["stamp"] = p.stamp;
    j["program"] = id_json(p.program);
    j["internal"] = id_json(p.internal);
    fs::path file = journal_of(target), tmp = file.string() + ".tmp";
    ops().write_file(tmp, jsonio::write(j));
    ops().rename(tmp, file);
    ops().fsync_dir(target);
}

Plan read_journal(const fs::path& target) {
    jsonio::Json j = jsonio::read(ops().read_file(journal_of(target), 1 << 16));
    if (!j.is_object() || !j.contains("stamp") || !j["stamp"].is_string() || !j.contains("program") ||
        !j.contains("internal"))
        throw ValueError("记录不完整");
    Plan p{j["stamp"].get<std::string>(), id_of(j["program"]), id_of(j["internal"])};
    // the stamp becomes part of file names
    if (p.stamp.size() != 14 || p.stamp.find_first_not_of("0123456789") != std::string::npos)
        throw ValueError("记录里的时间不对");
    return p;
}

void drop_journal(const fs::path& target) {
    ops().remove(journal_of(target));
    ops().fsync_dir(target);
}

// Removes the new copies (what is left of them); a failure is logged by retry and left to the
// clean-up, as the copies sit beside the live program.
void drop_copies(const Names& n) {
    if (there(n.in_new)) remove_tree(n.in_new);
    if (there(n.exe_new)) retry([&] { ops().remove(n.exe_new); }, "删掉复制了一半的 " + name_of(n.exe_new));
    retry([&] { ops().remove(n.exe_old.string() + ".tmp"); }, "删掉没复制完的备份");
}

void copy_beside(const fs::path& new_app, const Names& n) {
    if (there(n.exe_old) || there(n.in_old)) throw_os_error("备份的名字已被占用 " + name_of(n.exe_old), EEXIST);
    if (there(n.in_new)) ops().remove_tree(n.in_new);
    if (there(n.exe_new)) ops().remove(n.exe_new);
    copy_tree(new_app / INTERNAL_DIR, n.in_new);
    ops().copy_file(new_app / APP_EXE, n.exe_new);
    ops().fsync_file(n.exe_new);
    ops().fsync_dir(n.dir);
}

// Gives the live program its backup name as a second name; where the file system has no
// links, a copy made under a temporary name takes the backup name once complete.
void keep_old_program(const Names& n) {
    if (!there(n.exe) || there(n.exe_old)) return;
    try {
        ops().link(n.exe, n.exe_old);
    } catch (const OsError&) {
        fs::path tmp = n.exe_old.string() + ".tmp";
        ops().copy_file(n.exe, tmp);
        ops().fsync_file(tmp);
        ops().rename(tmp, n.exe_old);
    }
    ops().fsync_dir(n.dir);
}

// Moves the folder `from` to the live name, the live folder going to `park`: one exchange
// (then `from` holds the folder that was live and is renamed to `park`), or two renames where
// the file system cannot exchange.
void put_in_place(const fs::path& from, const fs::path& live, const fs::path& park, const fs::path& dir) {
    if (!there(live)) {
        ops().rename(from, live);
        ops().fsync_dir(dir);
        return;
    }
    try {
        ops().exchange(from, live);
    } catch (const OsError& e) {
        if (e.code() != EINVAL) throw;
        ops().rename(live, park);
        ops().rename(from, live);
        ops().fsync_dir(dir);
        return;
    }
    ops().fsync_dir(dir);
    if (from != park) {
        ops().rename(from, park);
        ops().fsync_dir(dir);
    }
}

// Both new copies are there, at their live or their new names.
bool can_go_forward(const Names& n, const Plan& p) {
    return (is(n.exe, p.program) || is(n.exe_new, p.program)) && (is(n.in, p.internal) || is(n.in_new, p.internal));
}

// The switch, from wherever it stopped; true when a live name changed.
bool switch_forward(const Names& n, const Plan& p) {
    bool changed = false;
    if (!is(n.exe, p.program)) {
        keep_old_program(n);
        ops().rename(n.exe_new, n.exe);
        ops().fsync_dir(n.dir);
        changed = true;
    }
    if (!is(n.in, p.internal)) {
        put_in_place(n.in_new, n.in, n.in_old, n.dir);
        changed = true;
    } else if (there(n.in_new) && !there(n.in_old)) {
        // stopped right after the exchange: the old folder still has the new copy's name
        ops().rename(n.in_new, n.in_old);
        ops().fsync_dir(n.dir);
    }
    return changed;
}

// Undoes the switch, from wherever it stopped, in the reverse order; `changed` is set when a
// live name changed. Each step looks at what is there, so a retry goes on where the last try
// stopped. Answers the problems of what could not be put back.
std::vector<std::string> switch_back(const Names& n, const Plan& p, bool& changed) {
    std::vector<std::string> problems;
    auto undo_internal = [&] {
        if (is(n.in, p.internal)) {
            // the old folder has the new copy's name (right after the exchange) or its backup name
            fs::path old = there(n.in_new) ? n.in_new : n.in_old;
            put_in_place(old, n.in, n.in_new, n.dir);
            changed = true;
        } else if (!there(n.in) && there(n.in_old)) {
            ops().rename(n.in_old, n.in);
            ops().fsync_dir(n.dir);
            changed = true;
        } else if (is(n.in_old, p.internal)) {
            // exchanged back from the backup name: the new copy goes back to its own name
            ops().rename(n.in_old, n.in_new);
            ops().fsync_dir(n.dir);
        }
    };
    fs::path old_in = there(n.in_new) && is(n.in, p.internal) ? n.in_new : n.in_old;
    retry(undo_internal, "把 " + name_of(old_in) + " 改回 " + name_of(n.in));
    if (!there(n.in) || is(n.in, p.internal)) problems.push_back(name_of(old_in) + " 改不回 " + name_of(n.in));

    if (is(n.exe, p.program) || !there(n.exe)) {
        retry(
            [&] {
                ops().rename(n.exe_old, n.exe);
                ops().fsync_dir(n.dir);
                changed = true;
            },
            "把 " + name_of(n.exe_old) + " 改回 " + name_of(n.exe));
        if (!there(n.exe) || is(n.exe, p.program)) problems.push_back(name_of(n.exe_old) + " 改不回 " + name_of(n.exe));
    } else if (there(n.exe_old)) {
        // a second name (or a copy) of the live old program
        retry([&] { ops().remove(n.exe_old); }, "删掉 " + name_of(n.exe_old));
    }
    return problems;
}

}  // namespace

void copy_tree(const fs::path& from, const fs::path& to) {
    ops().make_dir(to, 0700);
    std::vector<fs::directory_entry> entries;
    for (const auto& e : fs::directory_iterator(from)) entries.push_back(e);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& e : entries) {
        fs::file_status st = e.symlink_status();
        fs::path dst = to / e.path().filename();
        if (fs::is_directory(st)) {
            copy_tree(e.path(), dst);
        } else if (fs::is_regular_file(st)) {
            ops().copy_file(e.path(), dst);
            ops().fsync_file(dst);
        } else {
            throw OsError("程序文件夹里有不认识的文件，复制不了：" + e.path().string());
        }
    }
    ops().copy_attributes(from, to);
    ops().fsync_dir(to);
}

void replace_app(const fs::path& new_app, const fs::path& target) {
    if (there(journal_of(target)))
        throw_os_error("上次换到一半的程序文件还没补好 " + journal_of(target).string(), EBUSY);
    Names n(target, free_stamp(target));
    Plan p;
    try {
        copy_beside(new_app, n);
        p = Plan{n.stamp, *ops().file_id(n.exe_new), *ops().file_id(n.in_new)};
        write_journal(target, p);
    } catch (...) {
        // nothing live has changed: the journal goes (if its rename went through) and the copies
        retry([&] { ops().remove(journal_of(target).string() + ".tmp"); }, "删掉没写完的记录");
        if (there(journal_of(target))) retry([&] { drop_journal(target); }, "删掉换文件的记录");
        drop_copies(n);
        throw;
    }
    try {
        switch_forward(n, p);
    } catch (const std::exception& e) {
        bool changed = false;
        std::vector<std::string> problems = switch_back(n, p, changed);
        if (!problems.empty())
            throw RollbackError(std::string(e.what()) + "；换回旧版本也没成功：" + text::join(problems, "、"));
        // With the journal left, the next start would complete the switch after all.
        retry([&] { drop_journal(target); }, "删掉换文件的记录");
        drop_copies(n);
        throw;
    }
    try {
        drop_journal(target);
    } catch (const OsError& e) {
        // the switch is complete; the next start finds nothing left to do and removes it
        logger().warning("[更新] 换文件的记录删不掉：%s", e.what());
    }
}

Repair finish_interrupted_swap(const fs::path& target) {
    if (!there(journal_of(target))) return Repair::None;
    Plan p;
    try {
        p = read_journal(target);
    } catch (const std::exception& e) {
        logger().error("[更新] 换程序文件的记录 %s 读不了，程序文件先不动：%s", journal_of(target), e.what());
        return Repair::Failed;
    }
    Names n(target, p.stamp);
    try {
        if (can_go_forward(n, p)) {
            bool changed = switch_forward(n, p);
            drop_journal(target);
            if (!changed) return Repair::None;
            logger().info("[更新] 上次换到一半的程序文件已换完");
            return Repair::Finished;
        }
        bool changed = false;
        std::vector<std::string> problems = switch_back(n, p, changed);
        if (!problems.empty()) {
            logger().error("[更新] 上次换到一半的程序文件换不回去：%s", text::join(problems, "、"));
            return Repair::Failed;
        }
        drop_journal(target);
        drop_copies(n);
        logger().warning("[更新] 上次换到一半的程序文件少了新版本的副本，已换回旧版本");
        return changed ? Repair::Undone : Repair::None;
    } catch (const std::exception& e) {
        logger().error("[更新] 上次换到一半的程序文件没能补好：%s", e.what());
        return Repair::Failed;
    }
}

bool repair_install_at_start() {
    auto target = install_dir();
    if (!target || !there(journal_of(*target))) return false;
    auto h = platform::acquire_update_lock(0);
    if (!h) {
        logger().info("[更新] 别的进程正在换程序文件，这次先不补");
        return false;
    }
    Repair r = finish_interrupted_swap(*target);
    platform::release_update_lock(h);
    return r == Repair::Finished || r == Repair::Undone;
}

void start_again(const std::vector<std::string>& args) {
    auto target = install_dir();
    if (!target) throw OsError("不是安装好的程序，不能重新启动");
    logger().info("[更新] 程序文件已补好，重新启动");
    std::fflush(nullptr);
    if (auto* s = applog::captured_stdout()) s->flush();
    if (auto* s = applog::captured_stderr()) s->flush();
    platform::replace_process(*target / APP_EXE, args);
}

}  // namespace kv::updater
