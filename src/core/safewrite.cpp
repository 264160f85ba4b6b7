#include "core/safewrite.hpp"

#include <algorithm>
#include <optional>
#include <random>

#include "core/applog.hpp"
#include "platform/os/fileops.hpp"
#include "util/errors.hpp"

namespace kv::safewrite {

namespace fs = std::filesystem;

namespace {
const applog::Logger& log() {
    static const applog::Logger l = applog::get_logger("src.safewrite");
    return l;
}

std::string random_hex8() {
    thread_local std::mt19937_64 rng{std::random_device{}() ^ (static_cast<uint64_t>(std::random_device{}()) << 32)};
    static const char* hex = "0123456789abcdef";
    uint64_t v = rng();
    std::string out(8, '0');
    for (int i = 0; i < 8; ++i) out[i] = hex[(v >> (4 * i)) & 0xF];
    return out;
}

// The last suffix with its dot, as the rest of the system names it: "a." has none.
std::pair<std::string, std::string> stem_suffix(const fs::path& p) {
    std::string name = p.filename().string();
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}
}  // namespace

fs::path temp_for(const fs::path& dst, const std::string& tag) {
    auto [stem, suffix] = stem_suffix(dst);
    fs::path dir = dst.parent_path();
    // A fresh name is drawn until it is free, so that no unrelated file is ever replaced.
    for (int attempt = 0;; ++attempt) {
        fs::path p = dir / ("~" + stem + "." + random_hex8() + "." + tag + suffix);
        if (attempt >= 16 || !platform::file_ops().exists(p)) return p;
    }
}

void commit(const std::vector<std::pair<fs::path, fs::path>>& pairs) {
    auto& ops = platform::file_ops();
    std::vector<std::pair<fs::path, std::optional<fs::path>>> done;
    std::exception_ptr failure;
    for (const auto& [tmp, dst] : pairs) {
        std::optional<fs::path> backup;
        try {
            if (ops.exists(dst)) {
                backup = temp_for(dst, "old");
                ops.rename_noreplace(dst, *backup);
            }
        } catch (...) {
            failure = std::current_exception();
            break;
        }
        try {
            ops.fsync_file(tmp);
            if (!ops.exists(tmp)) throw FileNotFoundError("导出的临时文件不见了：" + tmp.string());
            ops.rename(tmp, dst);
        } catch (...) {
            failure = std::current_exception();
            if (backup) {
                try {
                    ops.rename(*backup, dst);
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            break;
        }
        done.emplace_back(dst, backup);
    }
    if (failure) {
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            const auto& [dst, backup] = *it;
            try {
                if (backup) ops.rename(*backup, dst);
                else ops.remove(dst);
            } catch (const OsError& e) {
                log().error("导出失败后退不回原来的 %s：%s", dst, e.what());
            }
        }
        std::rethrow_exception(failure);
    }
    // The new names are made durable in each folder once, before the old contents go.
    std::vector<fs::path> folders;
    for (const auto& [dst, backup] : done)
        if (std::find(folders.begin(), folders.end(), dst.parent_path()) == folders.end())
            folders.push_back(dst.parent_path());
    for (const auto& f : folders) ops.fsync_dir(f);
    for (const auto& [dst, backup] : done) {
        if (!backup) continue;
        try {
            ops.remove(*backup);
        } catch (const OsError& e) {
            log().warning("删不掉导出前留的旧文件 %s：%s", *backup, e.what());
        }
    }
}

void replacing(const std::vector<fs::path>& dsts, const std::function<void(const std::vector<fs::path>&)>& body) {
    std::vector<fs::path> temps;
    temps.reserve(dsts.size());
    for (const auto& d : dsts) temps.push_back(temp_for(d, "tmp"));
    std::exception_ptr failure;
    try {
        body(temps);
        std::vector<std::pair<fs::path, fs::path>> pairs;
        for (std::size_t i = 0; i < dsts.size(); ++i) pairs.emplace_back(temps[i], dsts[i]);
        commit(pairs);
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
    if (failure) std::rethrow_exception(failure);
}

void replacing(const fs::path& dst, const std::function<void(const fs::path&)>& body) {
    replacing(std::vector<fs::path>{dst}, [&](const std::vector<fs::path>& t) { body(t.front()); });
}

}  // namespace kv::safewrite
