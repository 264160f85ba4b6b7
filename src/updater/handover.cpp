/*
 * Passes control from one program to another by starting detached processes, with a JSON job file
 * as the message to the second stage. Both launch_finish and start go through run, where a test
 * hook can take the place of the real start.
 */
#include "updater/handover.hpp"

#include <mutex>

#include "platform/os/fileops.hpp"
#include "updater/check.hpp"
#include "updater/folders.hpp"
#include "util/jsonio.hpp"

namespace kv::updater {

namespace fs = std::filesystem;

namespace {
std::mutex g_mu;
detail::StartFn g_start;

void run(const fs::path& exe, const std::vector<std::string>& argv, const fs::path& cwd,
         const std::optional<platform::Env>& env) {
    detail::StartFn f;
    {
        std::lock_guard lk(g_mu);
        // The hook is copied under the lock and called outside it, so it may replace itself
        // without a deadlock.
        f = g_start;
    }
    if (f) return f(exe, argv, cwd, env);
    platform::spawn_detached(exe, argv, cwd, env);
}
}  // namespace

namespace detail {
void set_start_for_tests(StartFn f) {
    std::lock_guard lk(g_mu);
    g_start = std::move(f);
}
}  // namespace detail

std::string job_text(const fs::path& target, int pid, const std::vector<std::string>& argv,
                     const std::string& version) {
    jsonio::Json j;
    j["target"] = target.string();
    j["pid"] = pid;
    j["argv"] = jsonio::Json::array();
    for (const std::string& a : argv) j["argv"].push_back(a);
    j["version"] = version;
    return jsonio::write(j);
}

void launch_finish(const fs::path& staged_app, const fs::path& target, int pid, const std::vector<std::string>& argv,
                   const std::string& version) {
    fs::path job = staged_app / JOB_FILE;
    fs::path tmp = staged_app / (std::string(JOB_FILE) + ".tmp");
    auto& ops = platform::file_ops();
    ops.write_file(tmp, job_text(target, pid, argv, version));
    // The job file gets its final name only once fully written, and before the program starts, so
    // the new process cannot find it missing or half written.
    ops.rename(tmp, job);
    run(staged_app / APP_EXE, {FINISH_FLAG, job.string()}, staged_app, std::nullopt);
}

void start(const fs::path& exe, const std::vector<std::string>& argv, const std::optional<platform::Env>& env) {
    run(exe, argv, exe.parent_path(), env);
}

platform::Env env_without_update() {
    // Works on a copy: this process keeps its own environment, and the result takes effect only
    // when passed to a start.
    platform::Env e = platform::current_env();
    e[SKIP_ENV] = "1";
    e[UPDATE_URL_ENV] = DEAD_SOURCE;
    return e;
}

}  // namespace kv::updater
