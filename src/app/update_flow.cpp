/*
 * Carries one update from the check to the start of the second stage, on the caller's thread.
 * auto_update() passes a row of gates, from the skip variable and the install folder to the signed
 * manifest, the cooldown, other processes and the machine-wide lock, and each gate that fails ends
 * the flow quietly. Past the lock, progress goes to the page as JSON through run_script(), and the
 * early returns release the lock by hand. The globals at the top replace the clock, sleep, lock
 * wait, target and keys.
 */
#include "app/update_flow.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/update_flow_internal.hpp"
#include "core/applog.hpp"
#include "platform/os/spawn.hpp"
#include "platform/os/update_lock.hpp"
#include "updater/check.hpp"
#include "updater/cooldown.hpp"
#include "updater/download.hpp"
#include "updater/folders.hpp"
#include "updater/handover.hpp"
#include "updater/others.hpp"
#include "updater/stage.hpp"
#include "util/jsonio.hpp"
#include "util/text.hpp"

namespace kv::app {

namespace fs = std::filesystem;

namespace {
applog::Logger logger() { return applog::get_logger("src.app"); }

// Guards g_clock, g_sleep, g_keys and g_target; g_lock_wait is atomic and needs no lock.
std::mutex g_mu;
std::function<double()> g_clock;
std::function<void(double)> g_sleep;
// Seconds; a negative value selects the default of 60, while 0 is a real setting.
std::atomic<double> g_lock_wait{-1};
std::vector<std::string> g_keys;
std::optional<fs::path> g_target;

// Seconds since the epoch, or what the hook answers. The hook is copied under the lock and called
// outside it, so it may itself call the setters without a deadlock; pause() does the same.
double now() {
    std::function<double()> f;
    {
        std::lock_guard lk(g_mu);
        f = g_clock;
    }
    if (f) return f();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void pause(double s) {
    std::function<void(double)> f;
    {
        std::lock_guard lk(g_mu);
        f = g_sleep;
    }
    if (f) return f(s);
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

const std::vector<std::string>& SUPPORTED() {
    static const std::vector<std::string> s = {".pdf", ".jpg", ".jpeg", ".png", ".bmp", ".tif", ".tiff", ".dxf", ".dwg"};
    return s;
}

// The part from the last dot of the last path component, or "" when there is none to use:
// "/a/b.tar.pdf" gives ".pdf", while ".pdf" (dot at 0) and "plan." (nothing after the dot) give
// "". Only '/' separates folders.
std::string last_suffix(const std::string& arg) {
    std::string name = arg;
    auto slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return name.substr(dot);
}

std::string pid_list(const std::vector<int>& ids) {
    std::string s = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) s += (i ? ", " : "") + std::to_string(ids[i]);
    return s + "]";
}
}  // namespace

namespace detail {
void set_flow_clock_for_tests(std::function<double()> f) {
    std::lock_guard lk(g_mu);
    g_clock = std::move(f);
}
void set_flow_sleep_for_tests(std::function<void(double)> f) {
    std::lock_guard lk(g_mu);
    g_sleep = std::move(f);
}
void set_flow_lock_wait_for_tests(double seconds) { g_lock_wait = seconds; }
void set_flow_target_for_tests(std::optional<fs::path> target) {
    std::lock_guard lk(g_mu);
    g_target = std::move(target);
}
void set_flow_keys_for_tests(std::vector<std::string> keys) {
    std::lock_guard lk(g_mu);
    g_keys = std::move(keys);
}
}  // namespace detail

std::vector<std::string> document_args(const std::vector<std::string>& argv) {
    std::vector<std::string> out;
    for (const std::string& a : argv) {
        // Lower-cased for the comparison only; the argument itself is kept unchanged.
        std::string suf = text::lower(last_suffix(a));
        for (const std::string& s : SUPPORTED())
            if (suf == s) {
                out.push_back(a);
                break;
            }
    }
    return out;
}

void auto_update(UpdateWindow& window, const std::vector<std::string>& argv, const std::string& current) {
    try {
        const char* skip = std::getenv(updater::SKIP_ENV);
        if (skip && std::string(skip) == "1") {
            logger().info("[更新] 这次启动不查更新（%s）", updater::SKIP_ENV);
            return;
        }
        std::optional<fs::path> target;
        {
            std::lock_guard lk(g_mu);
            target = g_target;
        }
        // A target set by the hook wins over the real install folder.
        if (!target) target = updater::install_dir();
        const char* url = std::getenv(updater::UPDATE_URL_ENV);
        // Without an install folder the flow goes on only when the update address is set and not
        // empty; it then ends at "staged" below, since there is nothing to replace.
        if (!target && !(url && *url)) return;
        std::vector<std::string> keys;
        {
            std::lock_guard lk(g_mu);
            keys = g_keys;
        }
        auto found = updater::check(current, keys.empty() ? updater::UPDATE_KEYS() : keys);
        if (!found) return;
        const updater::Manifest m = found->manifest;
        double left = updater::cooldown_left(m.version);
        if (left != 0) {
            // Seconds are cut to whole minutes and one is added, so the text never says 0: 30 s
            // left gives 0 + 1 = 1, 90 s gives 1 + 1 = 2.
            logger().info("[更新] %s 上次没装上，%d 分钟后再试", m.version, static_cast<long long>(left / 60) + 1);
            return;
        }
        // With no target there is no folder whose processes could be in the way, so the list stays
        // empty.
        std::vector<int> others = target ? updater::other_instances(*target) : std::vector<int>{};
        if (!others.empty()) {
            logger().warning("[更新] 这个安装位置还有别的进程在跑（%s），这次不更新", pid_list(others));
            return;
        }
        logger().info("[更新] 发现新版本 %s（当前 %s）", m.version, current);
        double last = 0.0;
        double wait = g_lock_wait.load() >= 0 ? g_lock_wait.load() : 60.0;
        // From here on this thread owns the lock, and a return that leaves the program running
        // must release it first, or other windows could not update while this thread lives.
        auto lock = platform::acquire_update_lock(wait);
        if (!lock) {
            logger().warning("[更新] 这台电脑上别的窗口正在更新，这次不更新");
            return;
        }
        // Sends one state to the overlay. `progress` and `error` are pointers so that a null
        // leaves the key out of the object altogether. The script tests for updateState first, so
        // a page without it ignores the call.
        auto show = [&](const std::string& status, const jsonio::Json* progress, const std::string* error) {
            jsonio::Json s;
            s["version"] = m.version;
            s["notes"] = m.notes;
            s["status"] = status;
            if (progress) s["progress"] = *progress;
            if (error) s["error"] = *error;
            window.run_script("window.updateState && updateState(" + jsonio::write(s) + ")");
        };
        // Makes the progress callback of one stage. `status` is copied, because the callback
        // outlives this call, while `last` is shared by both stages.
        auto reporter = [&](const std::string& status) {
            return [&, status](double f) {
                // At most about five updates a second reach the page: after one at 10.0 s, a call
                // at 10.1 is dropped and one at 10.25 is shown. A fraction of 1 or more passes
                // regardless, so the end of a stage is not lost.
                if (now() - last > 0.2 || f >= 1) {
                    last = now();
                    jsonio::Json p = f;
                    show(status, &p, nullptr);
                }
            };
        };
        const jsonio::Json zero = 0;
        fs::path staged;
        try {
            show("downloading", &zero, nullptr);
            // Each version works in a folder of its own, which holds both the package and the
            // unpacked program.
            fs::path work = updater::updates_dir() / m.version;
            fs::path pkg = updater::download(m, found->sources, work / m.file, reporter("downloading"));
            show("unpacking", &zero, nullptr);
            staged = updater::stage(pkg, work / "程序", reporter("unpacking"));
        } catch (const std::exception& e) {
            // Released before the page is told, so another window can start its update while this
            // one shows the failure.
            platform::release_update_lock(lock);
            logger().exception("[更新] 下载或解压失败");
            std::string text = e.what();
            show("failed", nullptr, &text);
            return;
        }
        if (!target) {
            platform::release_update_lock(lock);
            show("staged", nullptr, nullptr);
            return;
        }
        show("installing", nullptr, nullptr);
        // Leaves the "installing" state on screen for a moment. The open drawing is asked for
        // after the pause, so one opened meanwhile still counts.
        pause(1.5);
        try {
            // The drawing open now may have been handed over or chosen after the start.
            std::vector<std::string> docs = document_args(argv);
            // The open drawing replaces the command-line documents rather than joining them.
            if (auto open = window.open_document()) docs = {*open};
            updater::launch_finish(staged, *target, platform::own_pid(), docs, m.version);
        } catch (const std::exception& e) {
            // The second stage did not start: free the lock and let the user go on.
            platform::release_update_lock(lock);
            logger().exception("[更新] 启动新版本失败");
            std::string text = e.what();
            show("failed", nullptr, &text);
            return;
        }
        // Reached only once launch_finish() has returned without an error; until then the window
        // stays, so a failed start leaves the user with a working program.
        window.destroy();
        // The lock stays with this thread; it is freed as abandoned when the thread ends.
    } catch (const std::exception& e) {
        logger().exception("[更新] 更新线程出错");
    } catch (...) {
        logger().error("[更新] 更新线程出错");
    }
}

}  // namespace kv::app
