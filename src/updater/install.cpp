/*
 * Turns a job file into either a swapped install folder or a restart of the old version.
 * finish_update checks the target first, then takes the update lock, then reads argv and pid, so a
 * bad job stops it before the folder is changed. The order after that matters: the old process
 * must be waited for, a half-done swap settled and other processes ruled out before replace_app
 * runs. Text for the user goes through message and the waits between steps through pause; both use
 * callbacks that can be replaced from outside and are shared under one mutex.
 */
#include "updater/install.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "core/applog.hpp"
#include "platform/os/fileops.hpp"
#include "platform/os/paths.hpp"
#include "platform/os/spawn.hpp"
#include "platform/os/update_lock.hpp"
#include "updater/cleanup.hpp"
#include "updater/cooldown.hpp"
#include "updater/download.hpp"
#include "updater/folders.hpp"
#include "updater/handover.hpp"
#include "updater/manifest.hpp"
#include "updater/others.hpp"
#include "updater/swap.hpp"
#include "util/errors.hpp"
#include "util/jsonio.hpp"
#include "util/numfmt.hpp"

namespace kv::updater {

namespace fs = std::filesystem;

namespace {
applog::Logger logger() { return applog::get_logger("src.updater"); }

// Guards g_message and g_sleep. g_lock_wait is atomic and needs no lock; a negative value selects
// the default wait of 120.
std::mutex g_mu;
MessageFn g_message;
std::function<void(double)> g_sleep;
std::atomic<double> g_lock_wait{-1};

void pause(double s) {
    std::function<void(double)> f;
    {
        // The callback is copied under the lock and called after it is released, so a callback
        // that itself sets a new one does not block on g_mu. message does the same.
        std::lock_guard lk(g_mu);
        f = g_sleep;
    }
    if (f) return f(s);
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

std::string pid_list(const std::vector<int>& ids) {
    std::string s = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) s += (i ? ", " : "") + std::to_string(ids[i]);
    return s + "]";
}

// Gives two spellings of one folder the same form, so that target and here can be compared with
// ==. Links are resolved as far as the path exists; on an error the path is only normalised as
// text. A trailing separator is dropped, so "/opt/app/" becomes "/opt/app", while the root itself
// is kept.
fs::path canon(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(fs::absolute(p, ec), ec);
    c = ec ? p.lexically_normal() : c;
    if (!c.has_filename() && c.has_parent_path() && c != c.root_path()) c = c.parent_path();
    return c;
}

// Accepts a boolean, an integer, a float or a string as long as the result lies in 0..INT32_MAX. A
// value out of range falls through to the throw, as do null, arrays and objects.
int pid_of(const jsonio::Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer() && v.get<long long>() >= 0 && v.get<long long>() <= INT32_MAX) return v.get<int>();
    if (v.is_number_float()) {
        auto n = num::to_int_checked(v.get<double>());
        if (n && *n >= 0 && *n <= INT32_MAX) return static_cast<int>(*n);
    }
    if (v.is_string()) {
        auto n = num::parse_int(v.get_ref<const std::string&>());
        if (n && *n >= 0 && *n <= INT32_MAX) return static_cast<int>(*n);
    }
    throw ValueError("更新任务文件不对：pid 不是进程号");
}

}  // namespace

namespace detail {
void set_install_sleep_for_tests(std::function<void(double)> f) {
    std::lock_guard lk(g_mu);
    g_sleep = std::move(f);
}
void set_install_lock_wait_for_tests(double seconds) { g_lock_wait = seconds; }
long long hours_of(double wait) {
    // 9000 s is 2.5 hours and gives 2, 5400 s is 1.5 hours and also gives 2, and 600 s rounds to 0
    // and is lifted to 1. The finite check comes before the cast because converting infinity or
    // NaN to an integer is undefined.
    double h = std::nearbyint(wait / 3600.0);  // the default rounding: halves to even
    if (!std::isfinite(h)) return 1;
    return std::max(1LL, static_cast<long long>(h));
}
}  // namespace detail

void set_message_fn(MessageFn f) {
    std::lock_guard lk(g_mu);
    g_message = std::move(f);
}

void message(const std::string& text, int flags) {
    MessageFn f;
    {
        std::lock_guard lk(g_mu);
        f = g_message;
    }
    if (f) return f(text, flags);
    // The log reaches standard error in a development run; in the packaged program standard
    // error is captured into the log, so the text is written once.
    logger().log(flags == BOX_ERROR ? applog::ERROR : applog::WARNING, "[消息框] %s", {text});
}

void finish_update(const fs::path& job_file, const std::string& version, const std::optional<fs::path>& here_arg) {
    auto& ops = platform::file_ops();
    jsonio::Json job = jsonio::read(ops.read_file(job_file, 1 << 20));
    if (!job.is_object() || !job.contains("target") || !job["target"].is_string())
        throw ValueError("更新任务文件不对：" + job_file.string());
    fs::path target = canon(fs::path(job["target"].get<std::string>()));
    fs::path here = canon(here_arg ? *here_arg : program_dir(platform::exe_path()));
    std::error_code ec;
    // Refuses a job that would swap the folder with itself, or one whose target holds no installed
    // program. symlink_status looks at the entry itself, so a link counts as present even when it
    // leads nowhere.
    if (target == here || !fs::exists(fs::symlink_status(target / APP_EXE, ec)))
        throw ValueError("安装位置不对：" + target.string());
    logger().info("[更新] 安装 %s 到 %s", version, target);

    double wait_s = g_lock_wait.load() >= 0 ? g_lock_wait.load() : 120.0;
    auto lock = platform::acquire_update_lock(wait_s);
    // Releases the lock on each way out, exceptions included. Because this is a local of
    // finish_update, the lock is still held while start runs.
    struct Release {
        std::optional<platform::LockHandle> h;
        ~Release() { platform::release_update_lock(h); }
    } release{lock};

    fs::path exe = target / APP_EXE;
    std::vector<std::string> argv;
    if (job.contains("argv")) {
        if (!job["argv"].is_array()) throw ValueError("更新任务文件不对：argv 不是列表");
        for (const auto& a : job["argv"]) {
            if (!a.is_string()) throw ValueError("更新任务文件不对：argv 里有不是文字的参数");
            argv.push_back(a.get<std::string>());
        }
    }
    // argv may be absent, but pid may not: a missing pid is passed as null, which pid_of rejects.
    int old_pid = pid_of(job.contains("pid") ? job["pid"] : jsonio::Json());
    // This wait comes before the test of the lock, so the restart without the lock also gives the
    // old process time to end.
    platform::wait_pid(old_pid, 60);
    pause(SETTLE_DELAY);
    if (!lock) {
        // Without the lock a normal start may be emptying the folder the new files come from.
        logger().warning("[更新] 拿不到更新锁，这次不换，先继续用旧版本");
        start(exe, argv, env_without_update());
        return;
    }

    // A switch that an earlier second stage left half done is completed before anything else.
    bool broken = finish_interrupted_swap(target) == Repair::Failed;

    // old_pid has had its own wait and is left out. The table is read a second time after the
    // waits, since processes may have ended or started meanwhile. Leaving here records no failure,
    // so no cool-down begins.
    std::vector<int> others = other_instances(target, {old_pid});
    for (int id : others) platform::wait_pid(id, 10);
    others = other_instances(target, {old_pid});
    if (!others.empty()) {
        logger().warning("[更新] 安装文件夹里的程序还有 %d 个进程在跑（%s），这次不换", others.size(), pid_list(others));
        message("还有 " + std::to_string(others.size()) + " 个Velqor窗口开着（可能最小化了，或在别的桌面上），新版本 " +
                    version + " 这次没装上。\n\n请关掉所有Velqor窗口，再重新打开软件，就会装上新版本。",
                BOX_WARNING);
        start(exe, argv, env_without_update());
        return;
    }

    std::exception_ptr error;
    // A half-done swap that could not be completed skips the loop and is reported like a failed
    // rollback, with error still null.
    bool rollback = broken;
    std::string error_text = broken ? "上次换到一半的程序文件没能补好" : "";
    for (int n = 1; n <= REPLACE_TRIES && !broken; ++n) {
        try {
            replace_app(here, target);
            // Clears the error of an earlier try; otherwise a success on the second try would
            // still be handled as a failure below.
            error = nullptr;
            break;
        } catch (const RollbackError& e) {
            // RollbackError derives from OsError, so this handler has to stand first. Behind the
            // next one, the swap would be tried again on a folder that could not be restored.
            error = std::current_exception();
            error_text = e.what();
            rollback = true;
            break;
        } catch (const OsError& e) {
            // File errors are the only ones tried again. The pause also follows the last try, so
            // five failures add 5 x 1.5 = 7.5 s.
            error = std::current_exception();
            error_text = e.what();
            logger().warning("[更新] 第 %d 次换文件失败：%s", n, e.what());
            pause(REPLACE_DELAY);
        } catch (const std::exception& e) {
            // Any other failure of the swap is a failed install too (undone by replace_app).
            error = std::current_exception();
            error_text = e.what();
            logger().warning("[更新] 第 %d 次换文件失败：%s", n, e.what());
            break;
        }
    }
    if (!error && !broken) {
        // The failure record is cleared before the start, so the new program does not meet an old
        // cool-down. This is also the one start without env_without_update().
        clear_failure();
        logger().info("[更新] 已换成 %s", version);
        start(exe, argv);
        return;
    }
    double wait = record_failure(version, error_text);
    long long hours = detail::hours_of(wait);
    if (rollback) {
        logger().error("[更新] %s", error_text);
        message("更新没装上，换回旧版本时也出了问题，安装文件夹 " + target.string() +
                    " 里的程序可能不完整。\n\n请重新运行Velqor的安装程序（已有的工程记录不会丢失）。",
                BOX_ERROR);
        // The folder may be incomplete here, so the program is started only when both its
        // executable and its internal folder are present as a real file and a real directory.
        if (fs::is_regular_file(fs::symlink_status(exe, ec)) &&
            fs::is_directory(fs::symlink_status(target / INTERNAL_DIR, ec)))
            start(exe, argv, env_without_update());
        return;
    }
    logger().error("[更新] %s 没装上：%s；%d 小时内不再自动更新", version, error_text, hours);
    message("更新没装上：安装文件夹 " + target.string() +
                " 写不进去（可能没有权限，或文件被别的程序、别的 Windows 用户占着）。\n\n先继续用旧版本，" +
                std::to_string(hours) + " 小时后再自动试。要是一直装不上，请重新下载安装程序，装到默认位置。",
            BOX_WARNING);
    start(exe, argv, env_without_update());
}

}  // namespace kv::updater
