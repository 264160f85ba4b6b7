// Program start-up: turns the command line into one of three runs and runs it.
//
//   --finish-update JOB   the second stage of an update; nothing else runs
//   --serve [PORT]        the development HTTP bridge (default port 8765), in a development
//                         run or when KORVANE_SELFTEST is exactly "1"; otherwise ignored
//   anything else         the desktop window
//
// Logging is set up first, always. A failure while setting up logging or serving passes to
// the caller (main prints it on standard error and exits 1); no message box is shown. The
// second update stage reports its failure in a box: "更新没装上：" + message + the log file.
// The desktop run runs under a failure guard: any error is logged as "程序启动失败" and
// shown in the box "程序启动失败：" + message + the log file. Boxes go through a Notifier.
// A window or serve run of the installed program first completes a swap of its files that
// was interrupted, and then runs anew.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge.hpp"
#include "app/ports.hpp"
#include "platform/window/host.hpp"

namespace kv::app {

enum class Run { FinishUpdate, Serve, Desktop };

// The run the arguments ask for. `packaged` is asked only when --serve is present.
Run choose_run(const std::vector<std::string>& args, const std::function<bool()>& packaged,
               const std::optional<std::string>& selftest);
// The port of a --serve run: the first argument other than --serve read as a whole number,
// else 8765. Fails with ValueError for a value that is no whole number or no port.
int serve_port(const std::vector<std::string>& args);
// The start document of a desktop run: the first argument whose lower-cased suffix can be
// opened.
std::optional<std::string> start_document(const std::vector<std::string>& args);
// Opens the start document through the bridge; a failure is logged as
// "打不开启动时带的图纸 %s" with its trace, and answers false.
bool open_start_document(Api& api, const std::string& doc);

struct StartHooks {
    std::function<void()> setup_log;
    // Finishes the file replacements that an earlier run left halfway (none when unset).
    std::function<void()> recover;
    std::function<bool()> packaged;
    std::optional<std::string> selftest;  // KORVANE_SELFTEST
    std::shared_ptr<Notifier> notifier;
    std::filesystem::path data_dir;
    // Self-update: the second stage and its boxes (the notifier when none is given; the
    // stage's own boxes are routed to it, warnings as warnings).
    std::function<void(const std::filesystem::path& job, const std::string& version)> finish_update;
    std::shared_ptr<Notifier> update_notifier;
    // Completes a swap of the program files that a kill interrupted, before anything else of
    // a window or serve run (true: the live files changed), and then runs the program anew.
    std::function<bool()> repair_install;
    std::function<void(const std::vector<std::string>& args)> start_again;
    // The development bridge, serving until the process ends.
    std::function<void(int port)> serve;
    // The desktop window run; answers the exit status.
    std::function<int(const std::vector<std::string>& args)> desktop;
};

// Runs the program; answers the exit status.
int run(const std::vector<std::string>& args, const StartHooks& hooks);

// The notifier of the second update stage: every box is logged and shown in the toolkit's
// dialog, waiting until it is closed; where the toolkit cannot be loaded (no display) the log
// is all. `load` opens the toolkit (the window host beside the program when empty).
std::shared_ptr<Notifier> dialog_notifier(std::function<platform::LoadedHost()> load = {});

// The box texts of a failed second update stage and of a failed desktop start.
std::string update_failed_text(const std::string& message, const std::filesystem::path& data_dir);
std::string start_failed_text(const std::string& message, const std::filesystem::path& data_dir);

}  // namespace kv::app
