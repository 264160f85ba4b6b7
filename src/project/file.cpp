// The plan file: saving with a backup, reading with a check of every value, and recovery
// from a broken file.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "core/applog.hpp"
#include "platform/os/fileops.hpp"
#include "project/project.hpp"
#include "project/project_internal.hpp"
#include "util/jsonio.hpp"

namespace kv::project {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

const applog::Logger& log() {
    static const applog::Logger l = applog::get_logger("src.project");
    return l;
}

// A plan file beyond this size is treated as broken rather than read into memory.
constexpr std::size_t MAX_PLAN_BYTES = std::size_t{1} << 30;

const jsonio::WriteOptions& file_form() {
    static const jsonio::WriteOptions o{.indent = 1, .newline = "\r\n"};
    return o;
}

std::string format_tm(const std::tm& tm, const char* fmt) {
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

// Which files of a folder this process has looked at (or written), so that the first save
// into a folder never replaces a file a newer version wrote.
enum : unsigned { PLAN_SEEN = 1, BACKUP_SEEN = 2 };
std::mutex g_seen_mu;
std::map<std::string, unsigned> g_seen;

unsigned seen(const fs::path& folder) {
    std::string k = detail::key(folder);
    std::lock_guard lk(g_seen_mu);
    return g_seen[k];
}

void mark_seen(const fs::path& folder, unsigned bits) {
    std::string k = detail::key(folder);
    std::lock_guard lk(g_seen_mu);
    g_seen[k] |= bits;
}

[[noreturn]] void unreadable(std::string_view kind, std::string_view text) {
    throw detail::Unreadable(std::string(kind) + ": " + std::string(text));
}

// Checks that the plan can be edited: ids are unique and every balloon marks one of them.
void check_references(const plan::Plan& p) {
    std::set<int> ids;
    for (const auto& c : p.characteristics)
        if (!ids.insert(c.id).second) unreadable("ValueError", "特性编号 " + std::to_string(c.id) + " 重复");
    for (const auto* list : {&p.balloons, &p.parked})
        for (const auto& b : *list)
            if (!ids.count(b.characteristic_id))
                unreadable("ValueError", "气球 " + std::to_string(b.number) + " 指向不存在的特性 " +
                                             std::to_string(b.characteristic_id));
}

// The file's JSON tree, or Unreadable.
Json parse_file(const fs::path& path) {
    std::string bytes;
    try {
        bytes = platform::file_ops().read_file(path, MAX_PLAN_BYTES);
    } catch (const OsError&) {
        throw;
    } catch (const ValueError& e) {
        unreadable("ValueError", e.what());
    }
    try {
        return jsonio::read(bytes);
    } catch (const UnicodeDecodeError& e) {
        unreadable("UnicodeDecodeError", e.what());
    } catch (const JsonParseError& e) {
        unreadable("JSONDecodeError", e.what());
    }
}

// The file's version: 0 when absent; Unreadable when it is no number.
double version_of(const Json& top) {
    auto it = top.find("version");
    if (it == top.end()) return 0;
    if (!it->is_number()) unreadable("TypeError", "version 不是数字");
    return it->get<double>();
}

fs::path in(const fs::path& folder, std::string_view name) { return folder / std::string(name); }

void remove_quietly(const fs::path& p) {
    try {
        platform::file_ops().remove(p);
    } catch (...) {
    }
}

// Removes the temporaries that saves of other processes left behind when they were ended in
// the middle ("检验方案.json.<pid>.tmp" and the backup's like it). The folder lock keeps every
// other process out while the folder is open, so none of them is a save still running; this
// process's own are left to its saves.
void remove_stale_temporaries(const fs::path& folder) {
    const std::string own = "." + std::to_string(::getpid()) + ".tmp";
    auto is_temporary = [&](const std::string& name) {
        for (std::string_view base : {PLAN_NAME, BACKUP_NAME}) {
            if (name.size() <= base.size() + 5 || name.compare(0, base.size(), base) != 0) continue;
            std::string_view rest = std::string_view(name).substr(base.size());  // ".<pid>.tmp"
            if (rest.front() != '.' || !rest.ends_with(".tmp")) continue;
            std::string_view pid = rest.substr(1, rest.size() - 5);
            if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string_view::npos) return rest != own;
        }
        return false;
    };
    std::error_code ec;
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (is_temporary(it->path().filename().string())) stale.push_back(it->path());
    for (const fs::path& p : stale) {
        remove_quietly(p);
        log().info("删除了上次没存完留下的临时文件 %s", p.filename().string());
    }
}

// Sets aside a plan file or backup written by a newer version, so that nothing replaces it.
fs::path set_aside_newer(const fs::path& path) {
    fs::path to = detail::set_aside(path, ".newer-");
    log().error("工程文件是新版软件存的，已改名为 %s", to.filename().string());
    return to;
}

}  // namespace

namespace detail {

std::optional<Loaded> read_plan_file(const fs::path& path) {
    Json top = parse_file(path);
    if (!top.is_object()) unreadable("TypeError", "不是 JSON 对象");
    if (version_of(top) > VERSION) return std::nullopt;
    Loaded out;
    out.meta = Json::object();
    for (auto it = top.begin(); it != top.end(); ++it)
        if (it.key() != "plan") out.meta[it.key()] = it.value();
    auto p = top.find("plan");
    if (p == top.end()) unreadable("KeyError", "缺少 plan");
    try {
        out.plan = plan::plan_from_json(*p);
    } catch (const KeyError& e) {
        unreadable("KeyError", e.what());
    } catch (const ValueError& e) {
        unreadable("ValueError", e.what());
    }
    check_references(out.plan);
    return out;
}

bool is_newer(const fs::path& path) {
    try {
        Json top = parse_file(path);
        return top.is_object() && version_of(top) > VERSION;
    } catch (const Unreadable&) {
        return false;
    }
}

fs::path set_aside(const fs::path& path, std::string_view tag) {
    const std::string base = path.filename().string() + std::string(tag) + format_tm(now(), "%Y%m%d%H%M%S");
    for (int n = 1;; ++n) {
        fs::path to = path.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
        try {
            platform::file_ops().rename_noreplace(path, to);
            return to;
        } catch (const OsError& e) {
            if (e.code() != EEXIST || n >= 1000) throw;
        }
    }
}

}  // namespace detail

// ---- saving ---------------------------------------------------------------------------------

std::string save(const plan::Plan& plan, const fs::path& folder, const fs::path& src, std::string_view digest) {
    auto& ops = platform::file_ops();
    detail::make_dirs(folder);
    const fs::path plan_file = in(folder, PLAN_NAME), backup = in(folder, BACKUP_NAME);

    // Before the first save into a folder, set aside what a newer version wrote there.
    if (unsigned s = seen(folder); s != (PLAN_SEEN | BACKUP_SEEN)) {
        if (!(s & PLAN_SEEN) && ops.exists(plan_file) && detail::is_newer(plan_file)) set_aside_newer(plan_file);
        if (!(s & BACKUP_SEEN) && ops.exists(backup) && detail::is_newer(backup)) set_aside_newer(backup);
        mark_seen(folder, PLAN_SEEN | BACKUP_SEEN);
    }

    const std::string saved_at = format_tm(detail::now(), "%Y-%m-%dT%H:%M:%S");
    Json top = Json::object();
    top["version"] = VERSION;
    top["source"] = src.string();
    top["saved_at"] = saved_at;
    top["plan"] = plan::to_json(plan);
    if (!digest.empty()) top["digest"] = std::string(digest);

    const std::string pid = std::to_string(::getpid());
    const fs::path tmp = in(folder, std::string(PLAN_NAME) + "." + pid + ".tmp");
    const fs::path bak_tmp = in(folder, std::string(BACKUP_NAME) + "." + pid + ".tmp");
    try {
        ops.write_file(tmp, jsonio::write(top, file_form()));
        if (ops.exists(plan_file)) {
            // The previous plan becomes the backup through a second name, so that the plan
            // name never goes missing; where links are refused, it is moved instead.
            bool linked = false;
            try {
                ops.remove(bak_tmp);
                ops.link(plan_file, bak_tmp);
                linked = true;
            } catch (const OsError&) {
            }
            if (linked) {
                ops.rename(bak_tmp, backup);
            } else {
                ops.rename(plan_file, backup);
            }
        }
        ops.rename(tmp, plan_file);
        ops.fsync_dir(folder);
    } catch (const OsError& e) {
        remove_quietly(tmp);
        remove_quietly(bak_tmp);
        if (is_user_facing(e) || e.code() == 0) throw;
        throw_storage_error("检验方案存不进工程文件夹 " + folder.string(), e.code());
    } catch (...) {
        remove_quietly(tmp);
        remove_quietly(bak_tmp);
        throw;
    }
    remove_quietly(bak_tmp);
    return saved_at;
}

// ---- loading --------------------------------------------------------------------------------

Recovered load_or_recover(const fs::path& folder) {
    auto& ops = platform::file_ops();
    remove_stale_temporaries(folder);
    Recovered out;
    std::vector<std::string> broken;
    const std::string_view candidates[] = {PLAN_NAME, BACKUP_NAME};
    const unsigned bits[] = {PLAN_SEEN, BACKUP_SEEN};
    auto set_aside_note = [&] {
        return "这张图纸的工程文件坏了（已改名为 " + broken.front() + " 留着），已重新识别，之前的核对和修改没能读出来";
    };
    for (int i = 0; i < 2; ++i) {
        const fs::path path = in(folder, candidates[i]);
        if (!ops.exists(path)) {
            mark_seen(folder, bits[i]);
            continue;
        }
        std::optional<Loaded> got;
        try {
            got = detail::read_plan_file(path);
        } catch (const detail::Unreadable& e) {
            fs::path to = detail::set_aside(path, ".bad-");
            log().error("工程文件读不出来，已改名为 %s：%s", to.filename().string(), e.what());
            broken.push_back(to.filename().string());
            mark_seen(folder, bits[i]);
            continue;
        }
        if (!got) {
            // Written by a newer version: kept under another name, never replaced by a save.
            fs::path to = set_aside_newer(path);
            mark_seen(folder, bits[i]);
            if (!broken.empty()) {
                out.notes.push_back(set_aside_note());
            } else {
                out.notes.push_back("这张图纸的工程文件是新版软件存的（已改名为 " + to.filename().string() +
                                    " 留着），已重新识别");
            }
            return out;
        }
        mark_seen(folder, bits[i]);
        if (!broken.empty()) {
            out.notes.push_back("这张图纸的工程文件坏了（已改名为 " + broken.front() +
                                " 留着），已用上一次保存的备份打开，最后一次修改可能没有了，请核对");
        } else if (i == 1) {
            out.notes.push_back("这张图纸的工程文件不见了，已用上一次保存的备份打开，最后一次修改可能没有了，请核对");
        }
        out.loaded = std::move(got);
        return out;
    }
    if (!broken.empty()) out.notes.push_back(set_aside_note());
    return out;
}

std::optional<Loaded> load(const fs::path& folder) { return load_or_recover(folder).loaded; }

}  // namespace kv::project
