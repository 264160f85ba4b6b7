// The program's window: builds the desktop window on a WindowHost and wires its events, the
// pages' window actions (`win`, `grow`), the hand-off deliveries and the dialogs.
//
// - Title "<file name> - Velqor" with a document, else "Velqor"; 1480×920 with a document,
//   else 900×620; at least 720×500; background #F3F5F9; the web view's data in
//   DATA_DIR/webview; developer tools only with --debug.
// - Bridge calls: each message from the page runs on a detached worker thread of its own; its
//   answer goes back through the host on the UI thread. The UI thread never waits for a
//   worker; a worker that needs a dialog posts it to the UI thread and waits for the answer.
// - Closing: the page's close button commits what is typed and then sends "close". A close the
//   user asks of the window itself (Alt+F4, the system menu's 关闭, the window manager) runs
//   "closeRequested()" in the page, which does the same; a second such request, or a page
//   that has not closed the window within `close_wait`, closes it at once.
// - Every page load finished: the first one starts the start-up update (detached) and makes
//   the hand-off queue ready. Maximise changes run "window.setMaximized && setMaximized(true)"
//   or "(false)"; a drop's first full path runs openDropped.
//
// Failures: nothing thrown inside an event handler, a worker or a posted operation leaves it;
// such errors are logged on "src.app".
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/handoff.hpp"
#include "platform/window/host.hpp"

namespace kv::app {

struct WindowOptions {
    std::optional<std::string> doc;   // the start document, when it opened
    std::filesystem::path page;       // web/index.html
    std::filesystem::path data_dir;   // DATA_DIR
    bool debug = false;
    // The bridge: a message text of the page ({"method", "args"}) to the answer's JSON text.
    std::function<std::string(const std::string& message)> call;
    // Started once, detached, at the first page load.
    std::function<void()> first_load;
    // How long a close asked of the window waits for the page.
    std::chrono::milliseconds close_wait{5000};
};

// The title of a window showing `doc` (or none).
std::string window_title(const std::optional<std::string>& doc);

// The first entry of a drop that has a full path, or none.
std::optional<std::string> first_dropped_path(const std::vector<std::string>& paths);

class DesktopWindow : public HandoffWindow, public std::enable_shared_from_this<DesktopWindow> {
public:
    DesktopWindow(std::shared_ptr<platform::WindowHost> host, std::shared_ptr<Handoff> handoff);

    // Creates the window (before the event loop runs).
    void build(const WindowOptions& opts);

    // The pages' window actions; any thread, return at once.
    void win(const std::string& action);
    // Fits the workbench into the monitor's work area (the caller keeps it to once a run).
    void grow();
    // The user asked to close the window: the page commits what is typed first (see above).
    void request_close();

    // HandoffWindow.
    void bring_to_front() override;
    void run_script(const std::string& script) override;
    void set_title(const std::string& title);

    // Dialogs for the bridge's workers: posted to the UI thread, answered when closed.
    std::vector<std::string> open_file(const std::string& start, const std::vector<std::string>& filters);
    std::vector<std::string> choose_folder(const std::string& start);

    void toggle_maximize();
    void drag(const std::string& what);
    void system_menu(bool at_cursor);

private:
    template <class T>
    T on_ui_and_wait(std::function<T()> fn);
    std::shared_ptr<platform::WindowHost> host_;
    std::shared_ptr<Handoff> handoff_;
    std::atomic<bool> loaded_once_{false};
    std::atomic<bool> closing_{false};
    std::chrono::milliseconds close_wait_{5000};
};

}  // namespace kv::app
