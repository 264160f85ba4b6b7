/*
 * Finds out whether a newer version is published by asking all sources in parallel and comparing
 * the manifests that open_manifest accepts. The source list comes from the environment variable or
 * from the release page plus configured mirrors. Each source gets a detached thread that reports
 * into a shared block, and check() waits on that block for a limited time. The block is held by
 * shared_ptr because a slow thread may outlive the call. The winner's version also decides the
 * order of the sources returned.
 */
#include "updater/check.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "core/applog.hpp"
#include "core/config.hpp"
#include "updater/check_internal.hpp"
#include "updater/http.hpp"
#include "util/text.hpp"

#ifndef KV_RELEASES
#error "KV_RELEASES must name the release page"
#endif

namespace kv::updater {

using nlohmann::ordered_json;

namespace {
applog::Logger logger() { return applog::get_logger("src.updater"); }

// Atomic because the test hook may store new values while a check reads them.
std::atomic<double> g_manifest_timeout{MANIFEST_TIMEOUT};
// Two seconds longer than the request time-out (8 + 2 = 10), so that a request which times out can
// usually still report before the wait ends.
std::atomic<double> g_wait{MANIFEST_TIMEOUT + 2};

// Lets callers append "/..." without producing a double slash.
std::string rstrip_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Python's repr of a configured value: a text in single quotes, anything else as JSON.
std::string repr(const ordered_json& v) {
    // A value that is not text is logged as its JSON form.
    if (!v.is_string()) return v.dump();
    const std::string& s = v.get_ref<const std::string&>();
    std::string out = "'";
    for (char c : s) {
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
    return out + "'";
}

bool prefix_ok(const std::string& s) {
    const std::string head = "https://";
    if (s.size() < head.size() + 2 || s.compare(0, head.size(), head) != 0 || s.back() != '/') return false;
    for (std::size_t i = head.size(); i + 1 < s.size(); ++i) {
        char c = s[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
    }
    return true;
}
}  // namespace

namespace detail {
void set_check_times_for_tests(double manifest_timeout, double wait_per_source) {
    g_manifest_timeout = manifest_timeout > 0 ? manifest_timeout : MANIFEST_TIMEOUT;
    g_wait = wait_per_source > 0 ? wait_per_source : MANIFEST_TIMEOUT + 2;
}
}  // namespace detail

const std::string& RELEASES() {
    static const std::string r = rstrip_slashes(KV_RELEASES);
    return r;
}

// An unreadable file or a top level that is not an object is logged and gives an empty list, so
// the release page remains usable as a source. A missing "mirrors" key is normal and is not
// logged.
ordered_json configured_mirrors() {
    try {
        const config::Record& rec = config::load("update");
        if (!rec.is_object()) throw ValueError("顶层不是对象");
        auto it = rec.find("mirrors");
        return it == rec.end() ? ordered_json::array() : *it;
    } catch (const OsError& e) {
        logger().warning("[更新] 读不到镜像配置 config/update.json，只用 GitHub：%s", e.what());
    } catch (const ValueError& e) {
        logger().warning("[更新] 读不到镜像配置 config/update.json，只用 GitHub：%s", e.what());
    }
    return ordered_json::array();
}

std::vector<std::string> mirror_prefixes(const ordered_json& raw) {
    std::vector<std::string> out;
    // A value that is not an array gives no mirrors, without a warning.
    if (!raw.is_array()) return out;
    for (const ordered_json& e : raw) {
        bool ok = e.is_string() && prefix_ok(e.get<std::string>());
        // Compared only with prefixes already accepted, so the first of two equal entries stays
        // and the second is skipped.
        if (ok)
            for (const std::string& seen : out)
                if (seen == e.get_ref<const std::string&>()) ok = false;
        if (ok) out.push_back(e.get<std::string>());
        else logger().warning("[更新] 镜像前缀写得不对或重复，跳过：%r", repr(e));
    }
    return out;
}

std::vector<Source> sources() {
    std::vector<Source> out;
    const char* env = std::getenv(UPDATE_URL_ENV);
    // When the variable is set, neither the release page nor the mirror configuration is
    // consulted.
    if (env && *env) {
        std::vector<std::string> pieces = text::split(env, ",");
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            std::string b = rstrip_slashes(pieces[i]);
            out.push_back(Source{"指定地址 " + std::to_string(i + 1), b + "/latest.txt", b + "/"});
        }
        return out;
    }
    // "{version}" stays in the base as literal text here, since the version is not known until a
    // manifest has been read.
    Source release{"GitHub", RELEASES() + "/latest/download/latest.txt", RELEASES() + "/download/v{version}/"};
    out.push_back(release);
    for (const std::string& p : mirror_prefixes(configured_mirrors())) {
        std::string host = p.substr(8, p.size() - 9);
        // A mirror address is the prefix followed by the complete release address, scheme
        // included.
        out.push_back(Source{host, p + release.manifest_url, p + release.base});
    }
    return out;
}

namespace {
// The mutex guards both vectors. That includes done, because neighbouring elements of a
// vector<bool> can share a byte.
struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<Manifest, Source>> found;
    std::vector<bool> done;
};

// Body of one fetch thread. Exceptions are caught here because one that left the thread would end
// the program, and the done flag is set after success and failure alike so that check() need not
// wait out its limit.
void fetch(const std::shared_ptr<Shared>& sh, std::size_t idx, const Source& src,
           const std::vector<std::string>& keys, double timeout) {
    try {
        std::string body;
        Response r;
        r.data = [&](std::string_view piece) {
            // The body never grows past MANIFEST_MAX_BYTES, so this subtraction cannot wrap.
            // Returning false once the limit is reached asks for the transfer to stop.
            std::size_t room = MANIFEST_MAX_BYTES - body.size();
            body.append(piece.substr(0, room));
            return body.size() < MANIFEST_MAX_BYTES;
        };
        http_get(src.manifest_url, timeout, r);
        std::string textual = text::from_u32(text::to_u32(body));
        if (auto m = open_manifest(textual, keys)) {
            // This lock ends with its block, before the mutex is taken again below; std::mutex
            // must not be locked twice by one thread.
            std::lock_guard lk(sh->mu);
            sh->found.emplace_back(*m, src);
        } else {
            logger().warning("[更新] %s 的清单验签或格式不对，不认", src.name);
        }
    } catch (const std::exception& e) {
        logger().warning("[更新] %s 取不到清单：%s", src.name, e.what());
    } catch (...) {
        logger().warning("[更新] %s 取不到清单：%s", src.name, "未知错误");
    }
    std::lock_guard lk(sh->mu);
    sh->done[idx] = true;
    sh->cv.notify_all();
}
}  // namespace

std::optional<CheckResult> check(const std::string& current, const std::vector<std::string>& keys) {
    auto sh = std::make_shared<Shared>();
    std::vector<Source> srcs = sources();
    // Sized before any thread starts, as each thread writes to its own index.
    sh->done.assign(srcs.size(), false);
    double timeout = g_manifest_timeout.load();
    std::vector<std::thread> threads;
    threads.reserve(srcs.size());
    // Everything is captured by value, because the thread can still be running after check() has
    // returned and its locals are gone.
    for (std::size_t i = 0; i < srcs.size(); ++i)
        threads.emplace_back([sh, i, src = srcs[i], keys, timeout] { fetch(sh, i, src, keys, timeout); });
    for (std::thread& t : threads) t.detach();

    auto wait = std::chrono::duration<double>(g_wait.load());
    std::vector<std::pair<Manifest, Source>> got;
    {
        std::unique_lock lk(sh->mu);
        for (std::size_t i = 0; i < srcs.size(); ++i) {
            // The limit starts afresh for each source, so three silent sources can take up to 30
            // s. Since all fetches run together, those that finished during an earlier wait cost
            // nothing here.
            auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(wait);
            sh->cv.wait_until(lk, until, [&] { return bool(sh->done[i]); });
        }
        // Copied under the lock, as late threads may still add to found. Their manifests are
        // ignored by this call.
        got = sh->found;
    }
    if (got.empty()) return std::nullopt;
    std::size_t best = 0;
    // The strict comparison keeps the manifest that arrived first among equal versions.
    for (std::size_t i = 1; i < got.size(); ++i)
        if (compare(version_tuple(got[i].first.version), version_tuple(got[best].first.version)) > 0) best = i;
    const Manifest& m = got[best].first;
    if (!newer(m.version, current)) return std::nullopt;
    auto has = [&](const Source& s) {
        for (const auto& [fm, fs] : got)
            if (fs == s && fm.version == m.version) return true;
        return false;
    };
    CheckResult out{m, {}};
    // Two passes over the configured list keep its order within each group. Sources that failed or
    // served another version are kept as later choices.
    for (const Source& s : srcs)
        if (has(s)) out.sources.push_back(s);
    for (const Source& s : srcs)
        if (!has(s)) out.sources.push_back(s);
    return out;
}

}  // namespace kv::updater
