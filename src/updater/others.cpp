/*
 * Filters a snapshot of the process table down to programs running from the target folder. The
 * cheap tests on name and skipped ids come first, and the image path is looked up only for the
 * entries that remain.
 */
#include "updater/others.hpp"

#include <map>

#include "updater/folders.hpp"

namespace kv::updater {

namespace fs = std::filesystem;

namespace detail {

std::vector<int> other_instances_in(const fs::path& target, const std::set<int>& exclude,
                                    const std::vector<platform::ProcEntry>& table, int self,
                                    const std::function<std::optional<fs::path>(int)>& image) {
    std::error_code ec;
    fs::path t = fs::weakly_canonical(fs::absolute(target, ec), ec);
    std::set<fs::path> images = {(t / APP_EXE).lexically_normal(), (t / INTERNAL_DIR / APP_EXE).lexically_normal()};
    std::map<int, int> parent;
    for (const auto& e : table) parent[e.pid] = e.ppid;
    std::set<int> skip = exclude;
    skip.insert(self);
    // Walks up from this process and skips each ancestor. It stops at an unknown parent, at parent
    // 0 or at an id already skipped, which also ends a loop in the table.
    for (int cur = self;;) {
        auto it = parent.find(cur);
        if (it == parent.end() || it->second == 0 || skip.count(it->second)) break;
        skip.insert(it->second);
        cur = it->second;
    }
    std::vector<int> out;
    for (const auto& e : table) {
        if (e.exe_name != APP_EXE || skip.count(e.pid)) continue;
        // A process whose image path cannot be had is not counted.
        auto img = image(e.pid);
        if (img && !img->empty() && images.count(img->lexically_normal())) out.push_back(e.pid);
    }
    return out;
}

}  // namespace detail

std::vector<int> other_instances(const fs::path& target, const std::set<int>& exclude) {
    return detail::other_instances_in(target, exclude, platform::process_snapshot(), platform::own_pid(),
                                      platform::image_path);
}

}  // namespace kv::updater
