/*
 * Connects the page, the host window and the bridge. build() hands the host a set of callbacks;
 * page calls are answered on threads of their own, and window actions are mostly posted to the
 * host, so that they read the window's state at the moment they act. Callbacks hold the window or
 * the host weakly where the host would otherwise keep its owner or itself alive. Closing has two
 * steps: request_close() asks the page first, and a second request or the timeout destroys the
 * window.
 */
#include "app/window.hpp"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/applog.hpp"

namespace kv::app {

namespace fs = std::filesystem;
namespace wf = winframe;
using platform::WindowState;

namespace {

const applog::Logger& log() {
    static const applog::Logger l = applog::get_logger("src.app");
    return l;
}

template <class F>
void logged(const char* what, F&& f) noexcept {
    // Several callers run on detached threads, where an escaping exception would end the process.
    // The inner try covers a failure of the logging itself.
    try {
        f();
    } catch (...) {
        try {
            log().exception("%s 出错", what);
        } catch (...) {
        }
    }
}

constexpr const char* APP_NAME = "Velqor";

// A callback the host keeps (a menu item, what a drag does) holds the host weakly: holding it
// strongly, the host would keep itself alive through its own callback.
template <class F>
std::function<void()> kept_by(const std::shared_ptr<platform::WindowHost>& host, F f) {
    // The host is locked for the length of the call, so `f` gets a live reference; once the host
    // is gone the callback does nothing.
    return [weak = std::weak_ptr<platform::WindowHost>(host), f] {
        if (auto h = weak.lock()) f(*h);
    };
}

}  // namespace

std::string window_title(const std::optional<std::string>& doc) {
    if (!doc || doc->empty()) return APP_NAME;
    // Only the file name is shown: "/a/plan.dwg" gives "plan.dwg - Velqor".
    return fs::path(*doc).filename().string() + " - " + APP_NAME;
}

std::optional<std::string> first_dropped_path(const std::vector<std::string>& paths) {
    // Empty entries are skipped, and one drop opens one file however many were dropped.
    for (const auto& p : paths)
        if (!p.empty()) return p;
    return std::nullopt;
}

DesktopWindow::DesktopWindow(std::shared_ptr<platform::WindowHost> host, std::shared_ptr<Handoff> handoff)
    : host_(std::move(host)), handoff_(std::move(handoff)) {}

void DesktopWindow::build(const WindowOptions& o) {
    platform::WindowSpec spec;
    spec.title = window_title(o.doc);
    bool with_doc = o.doc && !o.doc->empty();
    // With a document the window starts at the size grow() aims for; without one it starts small.
    spec.width = with_doc ? 1480 : 900;
    spec.height = with_doc ? 920 : 620;
    spec.page = o.page;
    spec.data_dir = o.data_dir / "webview";
    spec.debug = o.debug;

    close_wait_ = o.close_wait;
    // Works only when a shared_ptr already owns this object; otherwise `weak` is empty and the
    // window's own events do nothing. Build after construction, never from the constructor.
    std::weak_ptr<DesktopWindow> weak = weak_from_this();
    platform::WindowEvents ev;
    auto first_load = o.first_load;
    ev.loaded = [weak, first_load] {
        auto self = weak.lock();
        // The exchange lets only the first page load through, so a reload starts neither a second
        // update nor a second hand-off.
        if (!self || self->loaded_once_.exchange(true)) return;
        // The function may block for as long as a download takes, so it gets its own thread. It
        // captures the function alone and does not keep the window alive.
        if (first_load) std::thread([first_load] { logged("启动更新", first_load); }).detach();
        if (self->handoff_) logged("处理第二次打开的请求", [&] { self->handoff_->ready(self); });
    };
    ev.maximized = [weak](bool on) {
        if (auto self = weak.lock())
            self->run_script(on ? "window.setMaximized && setMaximized(true)"
                                : "window.setMaximized && setMaximized(false)");
    };
    ev.dropped = [weak](const std::vector<std::string>& paths) {
        auto self = weak.lock();
        if (!self) return;
        if (auto p = first_dropped_path(paths)) self->run_script(open_dropped_script(*p));
    };
    ev.close_requested = [weak] {
        if (auto self = weak.lock()) self->request_close();
    };
    auto call = o.call;
    // A slow method must not hold up the window, so each message runs on a new thread and `reply`
    // is called from there. An exception from `call` still yields an answer, so the page is not
    // left waiting.
    ev.call = [call](const std::string& message, std::function<void(const std::string&)> reply) {
        std::thread([call, message, reply] {
            std::string answer;
            try {
                answer = call(message);
            } catch (...) {
                // Rethrows the exception being handled so that logged() can catch and log it; this
                // is valid only inside a catch block.
                logged("接口", [] { throw; });
                answer = "{\"ok\": false, \"error\": \"程序出错\"}";
            }
            reply(answer);
        }).detach();
    };
    // Comes last, because the callbacks are moved away and may fire as soon as the window exists.
    host_->create(spec, std::move(ev));
}

void DesktopWindow::run_script(const std::string& script) { host_->run_script(script); }
void DesktopWindow::set_title(const std::string& title) { host_->set_title(title); }
void DesktopWindow::bring_to_front() { host_->present(); }

void DesktopWindow::toggle_maximize() {
    // The state is read inside the posted function, so the choice fits the window as it is then
    // and not as it was when the call came in.
    host_->post([h = host_] {
        if (h->state() == WindowState::Maximized) h->unmaximize();
        else h->maximize();
    });
}

void DesktopWindow::drag(const std::string& what) {
    wf::Hit hit = wf::hit(what);  // an unknown word fails here, before anything is posted
    host_->post([h = host_, hit] {
        if (hit != wf::Hit::Move) {
            // A maximized window has no edges to pull, so a resize is ignored.
            if (h->state() != WindowState::Maximized) h->begin_drag(hit);
            return;
        }
        // A press on the top bar moves the window only once the pointer is dragged, so that a
        // click or a double click reaches the page.
        h->when_dragged(kept_by(h, [](platform::WindowHost& h) {
            if (h.state() == WindowState::Maximized) {
                wf::Rect f = h.frame();
                // Without a pointer position the middle of the top edge stands in: a frame at x 0
                // and width 1920 gives x 960.
                wf::Point cur = h.pointer().value_or(wf::Point{f.x + f.width / 2, f.y});
                // Worked out while the window is still maximized, since it needs that frame. Then
                // the window is restored, moved under the pointer and only then dragged, so the
                // drag starts from the new place.
                wf::Point to = wf::restore_under_cursor(cur, f.x, f.width, h.restored_size().width);
                h.unmaximize();
                h.move(to);
            }
            h.begin_drag(wf::Hit::Move);
        }));
    });
}

void DesktopWindow::request_close() {
    // The first request asks the page; a second one, such as another click on close while the page
    // is busy, destroys the window at once.
    if (closing_.exchange(true)) {
        host_->destroy();
        return;
    }
    // The page commits what is typed, waits for the answers and sends "close"; a page that
    // does not know the call is asked to close at once.
    run_script("window.closeRequested ? closeRequested() : window.webkit.messageHandlers.bridge.postMessage("
               "JSON.stringify({method: 'win', args: ['close']}))");
    std::weak_ptr<platform::WindowHost> h = host_;
    // The deadline for a page that does not answer. The weak pointer keeps the timer from holding
    // the host alive. If the host still lives after the page has closed it, destroy() is called
    // again, so it must bear a second call.
    std::thread([h, wait = close_wait_] {
        std::this_thread::sleep_for(wait);
        if (auto host = h.lock()) host->destroy();
    }).detach();
}

void DesktopWindow::system_menu(bool at_cursor) {
    std::weak_ptr<DesktopWindow> weak = weak_from_this();
    host_->post([h = host_, at_cursor, weak] {
        bool big = h->state() == WindowState::Maximized;
        wf::MenuStates s = wf::menu_states(big);
        wf::Rect f = h->frame();
        std::optional<wf::Point> cur = at_cursor ? h->pointer() : std::nullopt;
        // A menu wanted at the pointer falls back to the frame's corner when the position is
        // unknown. A menu opened by key leaves `cur` empty, and menu_point() places it from the
        // frame.
        if (at_cursor && !cur) cur = wf::Point{f.x, f.y};
        wf::Point at = wf::menu_point(cur, f.x, f.y, 96);
        std::vector<platform::MenuItem> items = {
            {"还原", s.restore, kept_by(h, [](platform::WindowHost& h) { h.unmaximize(); })},
            {"移动", s.move, kept_by(h, [](platform::WindowHost& h) { h.begin_keyboard_drag(false); })},
            {"大小", s.size, kept_by(h, [](platform::WindowHost& h) { h.begin_keyboard_drag(true); })},
            {"最小化", s.minimize, kept_by(h, [](platform::WindowHost& h) { h.minimize(); })},
            {"最大化", s.maximize, kept_by(h, [](platform::WindowHost& h) { h.maximize(); })},
            {"关闭", true,
             [weak] {
                 // Goes through request_close(), so the page can still commit its input, unlike
                 // win("close"), which destroys directly.
                 if (auto self = weak.lock()) self->request_close();
             }},
        };
        h->popup_menu(std::move(items), at);
    });
}

// Carries out an action word from the page. "sysmenu" opens the menu at the pointer and
// "sysmenu-key" by the frame. Other words reach drag() only if find_hit() knows them, since drag()
// fails on an unknown one; the rest are ignored.
void DesktopWindow::win(const std::string& action) {
    if (action == "min") host_->post([h = host_] { h->minimize(); });
    else if (action == "close") host_->destroy();
    else if (action == "max") toggle_maximize();
    else if (action == "sysmenu" || action == "sysmenu-key") system_menu(action == "sysmenu");
    else if (wf::find_hit(action)) drag(action);
}

void DesktopWindow::grow() {
    host_->post([h = host_] {
        // A maximized window keeps its size.
        if (h->state() == WindowState::Maximized) return;
        // GTK works in logical pixels: the scale is 1.
        h->set_bounds(wf::fit_workbench(h->work_area(), 96, 1480, 920));
    });
}

// Runs `fn` through the host's queue and blocks until it has a result; an exception from `fn` is
// thrown again in the caller. Call it from a worker thread, such as those that answer page calls:
// on the UI thread it would wait for work that this same thread has to do.
template <class T>
T DesktopWindow::on_ui_and_wait(std::function<T()> fn) {
    // Shared, because a std::promise cannot be copied and a lambda stored in a std::function must
    // be.
    auto done = std::make_shared<std::promise<T>>();
    auto fut = done->get_future();
    host_->post([fn, done] {
        try {
            done->set_value(fn());
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    return fut.get();
}

std::vector<std::string> DesktopWindow::open_file(const std::string& start, const std::vector<std::string>& filters) {
    // The type is spelled out because it cannot be deduced from a lambda.
    return on_ui_and_wait<std::vector<std::string>>(
        [h = host_, start, filters] { return h->open_file(start, filters, false); });
}

std::vector<std::string> DesktopWindow::choose_folder(const std::string& start) {
    return on_ui_and_wait<std::vector<std::string>>([h = host_, start] { return h->choose_folder(start); });
}

}  // namespace kv::app
