// The second stage of an update, run by the new program with "--finish-update <job file>":
// under the update lock it waits for the old process, completes a swap that an earlier run
// left half done, refuses while other processes of the install folder run, swaps Velqor and
// _internal (replace_app, swap.hpp; five tries, each undone when it fails), and starts the
// program again; a failed install is recorded for the cool-down, told to the user and the old
// version is started without its update check.
//
// Failures: finish_update raises ValueError for a job file it cannot use ("安装位置不对：…",
// "更新任务文件不对：…") or a file error reading it, before anything is touched;
// replace_app raises the error that stopped the swap, or RollbackError.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "updater/swap.hpp"

namespace kv::updater {

inline constexpr double SETTLE_DELAY = 0.5;
inline constexpr int REPLACE_TRIES = 5;
inline constexpr double REPLACE_DELAY = 1.5;
inline constexpr int BOX_WARNING = 48;
inline constexpr int BOX_ERROR = 16;

void finish_update(const std::filesystem::path& job_file, const std::string& version,
                   const std::optional<std::filesystem::path>& here = std::nullopt);

// The message boxes of the second stage: text and flags (48 warning, 16 error). By default
// the text goes to the log; the shell routes them to its notifier.
using MessageFn = std::function<void(const std::string& text, int flags)>;
void set_message_fn(MessageFn f);
void message(const std::string& text, int flags);

namespace detail {
// Replaces the pauses of the second stage (nullptr: real sleeps), and its lock wait (<0: 120 s).
void set_install_sleep_for_tests(std::function<void(double)> f);
void set_install_lock_wait_for_tests(double seconds);
// hours = max(1, round-half-even(wait / 3600)).
long long hours_of(double wait);
}  // namespace detail

}  // namespace kv::updater
