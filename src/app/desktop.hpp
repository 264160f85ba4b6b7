// The desktop run of the program, after logging is set up and the update and serve runs are
// ruled out: the engine check, the single-instance claim or hand-off, the hand-off queue, the
// start document, the tidy thread, the window and its event loop.
//
// Messages (boxes: the error hook, plus a toolkit dialog once the toolkit is up):
//   no toolkit module or an engine older than 2.40:
//     "这台电脑缺少 WebKitGTK 4.1 运行库（libwebkit2gtk-4.1-0），Velqor的界面要用它。"
//   no display: "没有图形界面，Velqor的窗口打不开。"
//   the running window did not acknowledge within the time-out:
//     "Velqor已经开着，但没有响应。\n\n请等它忙完，或在任务管理器里结束「Velqor」后再打开。"
// Exit status: 0 after a window closed or an acknowledged hand-off, 1 after a box.
//
// A start document that fails to open is logged by the opening hook and also queued for the
// page, which then opens it itself and shows why it cannot.
//
// Failures: errors of the claim, the hand-off and the later steps pass to the caller, whose
// failure guard logs "程序启动失败" and shows its box.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/window.hpp"

namespace kv::app {

inline constexpr const char* NO_ENGINE_TEXT =
    "这台电脑缺少 WebKitGTK 4.1 运行库（libwebkit2gtk-4.1-0），Velqor的界面要用它。";
inline constexpr const char* NO_DISPLAY_TEXT = "没有图形界面，Velqor的窗口打不开。";
inline constexpr const char* NOT_RESPONDING_TEXT =
    "Velqor已经开着，但没有响应。\n\n请等它忙完，或在任务管理器里结束「Velqor」后再打开。";

struct DesktopHooks {
    std::function<platform::LoadedHost()> load_host;
    std::function<void(const std::string& text)> error_box;  // the log and standard error
    std::filesystem::path data_dir;                          // DATA_DIR
    std::filesystem::path key_place;                         // install folder, else ROOT
    std::filesystem::path page;                              // web/index.html
    std::function<std::optional<std::string>(const std::vector<std::string>&)> start_document;
    // Opens the start document (before the window exists); false when it failed (logged).
    std::function<bool(const std::string& doc)> open_start_document;
    std::function<std::string(const std::string& message)> call;       // the bridge
    std::function<void(std::shared_ptr<DesktopWindow>)> attach_window;  // the bridge's window
    std::function<void()> tidy;         // clean-up after updates, on a detached thread
    std::function<void()> auto_update;  // the start-up update, at the first page load
    double handoff_timeout_s = 10.0;
    // Called with the exit status once the window has closed; the program passes
    // end_process, tests leave it empty (desktop_run then returns).
    std::function<void(int status)> end;
};

// Flushes standard output, standard error and their capture into the log, then ends the
// process without running static destructors, which detached threads may still be using.
[[noreturn]] void end_process(int status);

// Holds `p` until the process ends (never destroyed), for what the listener and detached
// workers may still use after the window has closed.
void keep_until_exit(std::shared_ptr<void> p);

int desktop_run(const std::vector<std::string>& args, const DesktopHooks& hooks);

}  // namespace kv::app
