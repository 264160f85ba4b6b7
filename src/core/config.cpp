/*
 * Loads named JSON files from one folder, parses them strictly and caches each result, so later
 * calls for the same name skip the disk. A load checks the cache, reads and parses without holding
 * the lock, then stores the record. One mutex guards the cache, the folder override and the
 * retired records. The test resets empty the cache and raise the generation, which tells settings
 * built from these records to rebuild.
 */
#include "core/config.hpp"

#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/os/paths.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

namespace kv::config {

namespace fs = std::filesystem;

namespace {
std::mutex g_mu;
std::map<std::string, std::shared_ptr<const Record>, std::less<>> g_cache;
std::unique_ptr<fs::path> g_dir_override;
// Records handed out stay alive for the whole run, also across test resets.
std::vector<std::shared_ptr<const Record>> g_retired;
std::atomic<std::uint64_t> g_generation{1};

fs::path compute_dir() { return platform::program_root() / "config"; }

std::pair<std::size_t, std::size_t> line_col(std::string_view text, std::size_t byte_pos) {
    std::size_t line = 1, col = 1, i = 0;
    if (byte_pos > text.size()) byte_pos = text.size();
    while (i < byte_pos) {
        if (text[i] == '\n') {
            ++line;
            col = 1;
            ++i;
            continue;
        }
        text::next_cp(text, i);
        ++col;
    }
    return {line, col};
}

std::string read_file(const fs::path& p) {
    std::error_code ec;
    auto st = fs::status(p, ec);
    if (ec || !fs::exists(st)) throw FileNotFoundError("找不到配置文件：" + p.string());
    if (fs::is_directory(st)) throw OsError("配置文件是一个文件夹，读不了：" + p.string(), 21);
    std::ifstream in(p, std::ios::binary);
    if (!in) throw OsError("读不了配置文件：" + p.string(), errno);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw OsError("读不了配置文件：" + p.string(), errno);
    return ss.str();
}
}  // namespace

const fs::path& CONFIG_DIR() {
    static const fs::path dir = compute_dir();
    std::lock_guard lk(g_mu);
    if (g_dir_override) return *g_dir_override;
    return dir;
}

Record parse_strict(std::string_view text, std::string_view what) {
    std::size_t bad = text::first_invalid_utf8(text);
    if (bad != std::string::npos) {
        auto [l, c] = line_col(text, bad);
        throw UnicodeDecodeError(std::string(what) + " 不是有效的 UTF-8 文字（第 " + std::to_string(l) + " 行第 " +
                                 std::to_string(c) + " 列）");
    }
    // The JSON library would skip a leading BOM silently, so it has to be refused before parsing.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        throw JsonParseError(std::string(what) + " 不是有效的 JSON：第 1 行第 1 列有字节顺序标记（BOM）");
    }
    try {
        return Record::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& e) {
        std::size_t pos = e.byte > 0 ? e.byte - 1 : 0;
        auto [l, c] = line_col(text, pos);
        throw JsonParseError(std::string(what) + " 不是有效的 JSON：第 " + std::to_string(l) + " 行第 " +
                             std::to_string(c) + " 列出错");
    }
}

const Record& load(std::string_view name) {
    {
        std::lock_guard lk(g_mu);
        auto it = g_cache.find(name);
        if (it != g_cache.end()) return *it->second;
    }
    // CONFIG_DIR takes g_mu itself and the mutex is not recursive, so the lock above must be
    // released by here.
    fs::path p = CONFIG_DIR() / (std::string(name) + ".json");
    std::string text = read_file(p);
    auto rec = std::make_shared<const Record>(parse_strict(text, "配置文件 " + p.string()));
    std::lock_guard lk(g_mu);
    // Another thread may have stored the same name meanwhile; the stored record wins, so
    // every caller keeps seeing one record.
    auto [it, inserted] = g_cache.emplace(std::string(name), rec);
    return *it->second;
}

void set_dir_for_tests(const fs::path& dir) {
    std::lock_guard lk(g_mu);
    g_dir_override = std::make_unique<fs::path>(dir);
    // References returned by load point into these records, so g_retired must share ownership
    // before clear() drops the cache's own.
    for (auto& [k, v] : g_cache) g_retired.push_back(v);
    g_cache.clear();
    g_generation.fetch_add(1);
}

void reset_cache_for_tests() {
    std::lock_guard lk(g_mu);
    for (auto& [k, v] : g_cache) g_retired.push_back(v);
    g_cache.clear();
    g_generation.fetch_add(1);
}

std::uint64_t generation() { return g_generation.load(); }

}  // namespace kv::config
