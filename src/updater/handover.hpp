// The hand-over from the old program to the new one: the update job file "更新任务.json" in
// the staged program folder, and detached starts of a program (the second stage with
// "--finish-update", restarts of the installed program).
//
// Failures: launch_finish and start pass on OsError of writing the job file or of starting
// the program.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/spawn.hpp"

namespace kv::updater {

inline constexpr const char* SKIP_ENV = "KORVANE_SKIP_UPDATE";
inline constexpr const char* JOB_FILE = "更新任务.json";
inline constexpr const char* FINISH_FLAG = "--finish-update";
inline constexpr const char* DEAD_SOURCE = "http://127.0.0.1:9/";

// Writes the job file into staged_app and starts staged_app/Velqor --finish-update <job>
// in staged_app with the current environment.
void launch_finish(const std::filesystem::path& staged_app, const std::filesystem::path& target, int pid,
                   const std::vector<std::string>& argv, const std::string& version = "");
// Starts exe detached in its own folder; env none: the current environment.
void start(const std::filesystem::path& exe, const std::vector<std::string>& argv,
           const std::optional<platform::Env>& env = std::nullopt);
// The current environment with KORVANE_SKIP_UPDATE=1 and KORVANE_UPDATE_URL=http://127.0.0.1:9/.
platform::Env env_without_update();

// The job file's exact text.
std::string job_text(const std::filesystem::path& target, int pid, const std::vector<std::string>& argv,
                     const std::string& version);

namespace detail {
using StartFn = std::function<void(const std::filesystem::path& exe, const std::vector<std::string>& argv,
                                   const std::filesystem::path& cwd, const std::optional<platform::Env>& env)>;
// Replaces the process start (nullptr: the real detached start).
void set_start_for_tests(StartFn f);
}  // namespace detail

}  // namespace kv::updater
