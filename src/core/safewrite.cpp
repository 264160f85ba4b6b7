#include "core/safewrite.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <random>
#include <string_view>

#include "core/applog.hpp"
#include "platform/os/filelock.hpp"
#include "platform/os/fileops.hpp"
#include "project/project.hpp"
#include "util/errors.hpp"

namespace kv::safewrite {

namespace fs = std::filesystem;

namespace {
const applog::Logger& log() {
    static const applog::Logger l = applog::get_logger("src.safewrite");
    return l;
}

std::string random_hex(int digits) {
    thread_local std::mt19937_64 rng{std::random_device{}() ^ (static_cast<uint64_t>(std::random_device{}()) << 32)};
    static const char* hex = "0123456789abcdef";
    std::string out(static_cast<std::size_t>(digits), '0');
    uint64_t v = rng();
    for (int i = 0; i < digits; ++i) {
        if (i == 16) v = rng();
        out[static_cast<std::size_t>(i)] = hex[(v >> (4 * (i % 16))) & 0xF];
    }
    return out;
}

// The last suffix with its dot, as the rest of the system names it: "a." has none.
std::pair<std::string, std::string> stem_suffix(const fs::path& p) {
    std::string name = p.filename().string();
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

void add_folder(std::vector<fs::path>& folders, const fs::path& file) {
    const fs::path f = file.parent_path();
    if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
}

// ---- the journal ----------------------------------------------------------------------------
//
// One record a line, its fields separated by tabs: "tmp <temporary>", "old <target> <backup>",
// "new <target>" (a target that did not exist), "done" (every target swapped and flushed).
// Inside a path "%", tab, carriage return and line feed are written %25, %09, %0D and %0A, so
// that every path comes back as it was. A line without its line feed was cut off and is not read.

constexpr std::string_view JOURNAL_SUFFIX = ".journal";
constexpr std::string_view FRESH_SUFFIX = ".new";  // a journal being written, not yet shown
constexpr std::size_t MAX_JOURNAL_BYTES = 1 << 20;

std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '%': out += "%25"; break;
            case '\t': out += "%09"; break;
            case '\r': out += "%0D"; break;
            case '\n': out += "%0A"; break;
            default: out += c;
        }
    }
    return out;
}

std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const std::string_view code = s.substr(i + 1, 2);
            const char c = code == "25" ? '%' : code == "09" ? '\t' : code == "0D" ? '\r' : code == "0A" ? '\n' : 0;
            if (c) {
                out += c;
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::string record(std::string_view kind, const std::vector<fs::path>& paths = {}) {
    std::string line(kind);
    for (const auto& p : paths) line += "\t" + escape(p.string());
    return line + "\n";
}

struct Record {
    std::string kind;
    std::vector<fs::path> paths;
};

std::vector<Record> parse_records(std::string_view text) {
    std::vector<Record> out;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string_view::npos; at = end + 1) {
        const std::string_view line = text.substr(at, end - at);
        Record r;
        std::size_t f = 0;
        for (std::size_t tab;; f = tab + 1) {
            tab = line.find('\t', f);
            const std::string_view field = line.substr(f, tab == std::string_view::npos ? line.size() - f : tab - f);
            if (r.kind.empty() && f == 0) r.kind = std::string(field);
            else r.paths.emplace_back(unescape(field));
            if (tab == std::string_view::npos) break;
        }
        out.push_back(std::move(r));
    }
    return out;
}

// The journal of one scope. It is written under a fresh name while this process holds its lock
// and then renamed into place, so that `recover` never sees a journal that is not yet locked.
// A journal that cannot be written is logged and given up: the replacement goes on without it.
class Journal {
public:
    static std::unique_ptr<Journal> start(const std::vector<fs::path>& temps) {
        if (temps.empty()) return nullptr;
        auto& ops = platform::file_ops();
        const fs::path dir = JOURNAL_DIR();
        const std::string id = random_hex(16);
        const fs::path fresh = dir / (id + std::string(FRESH_SUFFIX));
        const fs::path path = dir / (id + std::string(JOURNAL_SUFFIX));
        try {
            std::error_code ec;
            fs::create_directories(dir, ec);
            if (ec) throw_os_error("建不了文件夹 " + dir.string(), ec.value());
            auto lock = platform::FileLock::try_lock(fresh);
            if (!lock) throw OsError("替换日志的名字已被占用：" + fresh.string());
            std::string lines;
            for (const auto& t : temps) lines += record("tmp", {t});
            ops.append_file(fresh, lines);
            ops.rename(fresh, path);
            ops.fsync_dir(dir);
            return std::unique_ptr<Journal>(new Journal(path, std::move(lock)));
        } catch (const OsError& e) {
            log().warning("写不了替换日志 %s：%s", path, e.what());
            try {
                ops.remove(fresh);
            } catch (const OsError&) {
            }
            return nullptr;
        }
    }

    // Appends records and flushes them; a failure is logged and ends the journal's use.
    void add(const std::string& lines) {
        if (broken_) return;
        try {
            platform::file_ops().append_file(path_, lines);
        } catch (const OsError& e) {
            log().warning("写不了替换日志 %s：%s", path_, e.what());
            broken_ = true;
        }
    }

    // The scope is over: the journal goes, then its lock.
    ~Journal() {
        try {
            platform::file_ops().remove(path_);
        } catch (const OsError& e) {
            log().warning("删不掉替换日志 %s：%s", path_, e.what());
        }
    }

private:
    Journal(fs::path path, std::unique_ptr<platform::FileLock> lock) : path_(std::move(path)), lock_(std::move(lock)) {}
    fs::path path_;
    std::unique_ptr<platform::FileLock> lock_;
    bool broken_ = false;
};

// What a journal left by an ended process asks for: an incomplete swap is undone, a complete
// one loses its backups; the temporaries go either way. Raises the first failure.
void finish(const fs::path& journal) {
    auto& ops = platform::file_ops();
    const std::vector<Record> records = parse_records(ops.read_file(journal, MAX_JOURNAL_BYTES));
    bool done = false;
    for (const Record& r : records) done = done || r.kind == "done";
    std::vector<fs::path> folders;
    std::string targets;
    for (const Record& r : records) {
        if (r.kind == "old" && r.paths.size() == 2) {
            const fs::path &dst = r.paths[0], &backup = r.paths[1];
            if (!done && ops.exists(backup)) {
                ops.rename(backup, dst);
                ops.remove(backup);  // still there when it was a second name of the target itself
                add_folder(folders, dst);
            } else if (done) {
                ops.remove(backup);
            }
        } else if (r.kind == "new" && r.paths.size() == 1 && !done) {
            if (ops.remove(r.paths[0])) add_folder(folders, r.paths[0]);
        } else {
            continue;
        }
        targets += (targets.empty() ? "" : "、") + r.paths[0].string();
    }
    for (const Record& r : records)
        if (r.kind == "tmp" && r.paths.size() == 1) ops.remove(r.paths[0]);
    for (const auto& f : folders) ops.fsync_dir(f);
    if (!targets.empty())
        log().warning(done ? "上次没做完的文件替换已补完：%s" : "上次没做完的文件替换已退回原来的文件：%s", targets);
    ops.remove(journal);
}

bool ends_with(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Keeps the target's content under the backup name. A second name (a hard link) leaves the
// target in place; a file system without links gets it moved aside. True when moved.
bool keep_aside(platform::FileOps& ops, const fs::path& dst, const fs::path& backup) {
    try {
        ops.link(dst, backup);
        return false;
    } catch (const OsError& e) {
        const int c = e.code();
        if (c != EPERM && c != EOPNOTSUPP && c != EXDEV && c != EMLINK && c != ENOSYS) throw;
    }
    ops.rename_noreplace(dst, backup);
    return true;
}

// "「a.pdf」写不进文件夹 /x" for the targets of one replacement (their folders, each once).
std::string cannot_write(const std::vector<fs::path>& dsts) {
    std::vector<fs::path> folders;
    std::string names;
    for (const auto& d : dsts) {
        add_folder(folders, d);
        names += (names.empty() ? "" : "、") + ("「" + d.filename().string() + "」");
    }
    std::string where;
    for (const auto& f : folders) where += (where.empty() ? "" : "、") + f.string();
    return names + "写不进文件夹 " + where;
}

// A folder where a target should be is never moved aside for it.
void refuse_folder_in_the_way(const fs::path& dst) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(dst, ec)))
        throw StorageError("「" + dst.string() + "」是一个文件夹，不能换成文件：请换个文件夹，或把它改名后再试",
                           EISDIR);
}

// Before anything is written: a file can be made in the target's folder (under the name of its
// temporary, which the body writes next). A folder that may not be written, a read-only disk, a
// name too long or a file where a folder should be are refused naming the folder.
void check_writable(const fs::path& dst, const fs::path& tmp) {
    auto& ops = platform::file_ops();
    try {
        ops.write_file(tmp, {});
        ops.remove(tmp);
    } catch (const OsError& e) {
        if (e.code() == 0) throw;
        throw_storage_error(cannot_write({dst}), e.code());
    }
}

struct Swap {
    fs::path tmp, dst;
    std::optional<fs::path> backup;
    bool moved = false;  // the target was moved aside rather than given a second name
};

void commit_journaled(const std::vector<std::pair<fs::path, fs::path>>& pairs, Journal* journal) {
    auto& ops = platform::file_ops();
    std::vector<Swap> swaps;
    std::string lines;
    for (const auto& [tmp, dst] : pairs) {
        Swap s{tmp, dst, std::nullopt, false};
        if (ops.exists(dst)) s.backup = temp_for(dst, "old");
        lines += s.backup ? record("old", {dst, *s.backup}) : record("new", {dst});
        swaps.push_back(std::move(s));
    }
    if (journal) journal->add(lines);

    std::vector<const Swap*> done;
    std::vector<fs::path> folders;
    std::exception_ptr failure;
    for (Swap& s : swaps) {
        try {
            if (s.backup) s.moved = keep_aside(ops, s.dst, *s.backup);
        } catch (...) {
            failure = std::current_exception();
            break;
        }
        try {
            ops.fsync_file(s.tmp);
            if (!ops.exists(s.tmp)) throw FileNotFoundError("导出的临时文件不见了：" + s.tmp.string());
            ops.rename(s.tmp, s.dst);
        } catch (...) {
            failure = std::current_exception();
            if (s.backup && s.moved) {
                try {
                    ops.rename(*s.backup, s.dst);
                } catch (...) {
                    failure = std::current_exception();
                }
            } else if (s.backup) {
                try {
                    ops.remove(*s.backup);
                } catch (const OsError& e) {
                    log().warning("删不掉导出前留的旧文件 %s：%s", *s.backup, e.what());
                }
            }
            break;
        }
        done.push_back(&s);
        add_folder(folders, s.dst);
    }
    // the new names are made durable in each folder before the swap counts as done
    if (!failure) {
        try {
            for (const auto& f : folders) ops.fsync_dir(f);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            const Swap& s = **it;
            try {
                if (s.backup) ops.rename(*s.backup, s.dst);
                else ops.remove(s.dst);
            } catch (const OsError& e) {
                log().error("导出失败后退不回原来的 %s：%s", s.dst, e.what());
            }
        }
        for (const auto& f : folders) {
            try {
                ops.fsync_dir(f);
            } catch (const OsError&) {
            }
        }
        std::rethrow_exception(failure);
    }
    if (journal) journal->add(record("done"));
    for (const Swap* s : done) {
        if (!s->backup) continue;
        try {
            ops.remove(*s->backup);
        } catch (const OsError& e) {
            log().warning("删不掉导出前留的旧文件 %s：%s", *s->backup, e.what());
        }
    }
}

}  // namespace

fs::path JOURNAL_DIR() { return project::DATA_DIR() / "替换中"; }

void recover() {
    const fs::path dir = JOURNAL_DIR();
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (ends_with(name, JOURNAL_SUFFIX) || ends_with(name, FRESH_SUFFIX)) found.push_back(it->path());
    }
    for (const fs::path& j : found) {
        try {
            // a journal whose process still runs is locked by it
            auto lock = platform::FileLock::try_lock(j);
            if (!lock) continue;
            // a journal not yet shown was left before anything it lists was made
            if (ends_with(j.filename().string(), FRESH_SUFFIX)) platform::file_ops().remove(j);
            else finish(j);
        } catch (const std::exception& e) {
            log().warning("整理上次没做完的文件替换失败 %s：%s", j, e.what());
        }
    }
}

fs::path temp_for(const fs::path& dst, const std::string& tag) {
    auto [stem, suffix] = stem_suffix(dst);
    fs::path dir = dst.parent_path();
    // A fresh name is drawn until it is free, so that no unrelated file is ever replaced.
    for (int attempt = 0;; ++attempt) {
        fs::path p = dir / ("~" + stem + "." + random_hex(8) + "." + tag + suffix);
        if (attempt >= 16 || !platform::file_ops().exists(p)) return p;
    }
}

void commit(const std::vector<std::pair<fs::path, fs::path>>& pairs) {
    std::vector<fs::path> temps;
    for (const auto& [tmp, dst] : pairs) temps.push_back(tmp);
    auto journal = Journal::start(temps);
    commit_journaled(pairs, journal.get());
}

void replacing(const std::vector<fs::path>& dsts, const std::function<void(const std::vector<fs::path>&)>& body) {
    recover();
    for (const auto& d : dsts) refuse_folder_in_the_way(d);
    std::vector<fs::path> temps;
    temps.reserve(dsts.size());
    for (const auto& d : dsts) temps.push_back(temp_for(d, "tmp"));
    auto journal = Journal::start(temps);
    std::exception_ptr failure;
    try {
        for (std::size_t i = 0; i < dsts.size(); ++i) check_writable(dsts[i], temps[i]);
        try {
            body(temps);
        } catch (const OsError& e) {
            // a full disk is the folder's, whichever file the body was writing
            if (is_user_facing(e) || (e.code() != ENOSPC && e.code() != EDQUOT && e.code() != EFBIG)) throw;
            throw_storage_error(cannot_write(dsts), e.code());
        }
        std::vector<std::pair<fs::path, fs::path>> pairs;
        for (std::size_t i = 0; i < dsts.size(); ++i) pairs.emplace_back(temps[i], dsts[i]);
        try {
            commit_journaled(pairs, journal.get());
        } catch (const OsError& e) {
            // a target held open by another program is a permission error, which the caller names
            if (is_user_facing(e) || e.code() == 0 || dynamic_cast<const PermissionError*>(&e)) throw;
            throw_storage_error(cannot_write(dsts), e.code());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    auto& ops = platform::file_ops();
    for (const auto& t : temps) {
        try {
            ops.remove(t);
        } catch (const OsError& e) {
            log().warning("删不掉导出的临时文件 %s：%s", t, e.what());
        }
    }
    journal.reset();
    if (failure) std::rethrow_exception(failure);
}

void replacing(const fs::path& dst, const std::function<void(const fs::path&)>& body) {
    replacing(std::vector<fs::path>{dst}, [&](const std::vector<fs::path>& t) { body(t.front()); });
}

}  // namespace kv::safewrite
