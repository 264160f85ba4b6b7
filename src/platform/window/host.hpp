// The desktop window: one frameless toolkit window holding one web view that shows the pages.
// The toolkit lives in a module of its own (libkv_window_gtk.so, GTK 3 + WebKitGTK 4.1) that
// is loaded only by the desktop run, so the development HTTP bridge and the unit tests never
// load the toolkit.
//
// Threads: create(), run() and every call marked "UI thread" belong to the thread that called
// init(). post(), run_script(), set_title(), present() and destroy() may be called from any
// thread: they are carried to the UI thread and return at once. The events are reported on
// the UI thread; their handlers must not throw (the module catches and drops what escapes).
//
// Failures: load_window_host answers null with the reason (no module, an engine older than
// 2.40, no display); nothing else throws.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "instance/winframe.hpp"

namespace kv::platform {

struct WindowSpec {
    std::string title;
    int width = 900;
    int height = 620;
    int min_width = 720;
    int min_height = 500;
    std::string background = "#F3F5F9";
    std::filesystem::path page;      // the page file shown (index.html)
    std::filesystem::path data_dir;  // the web view's own storage
    bool debug = false;              // developer tools and the web view's own context menu
};

struct WindowEvents {
    std::function<void()> loaded;                 // every finished page load
    std::function<void(bool maximized)> maximized;  // the window was maximised or restored
    std::function<void(const std::vector<std::string>& uris)> dropped;  // a drop's text/uri-list
    // The user asked to close the window (Alt+F4, the window manager, the taskbar). When set,
    // the window stays open until destroy(); when not, it closes at once.
    std::function<void()> close_requested;
    // A call from the page: the message text and the answer, to be called once from any thread.
    std::function<void(const std::string& message, std::function<void(const std::string&)> reply)> call;
};

enum class WindowState { Normal, Minimized, Maximized };

// The icon of a message box.
enum class BoxIcon { Error, Warning };

struct MenuItem {
    std::string label;
    bool enabled = true;
    std::function<void()> chosen;
};

class WindowHost {
public:
    virtual ~WindowHost() = default;

    virtual void create(const WindowSpec& spec, WindowEvents events) = 0;
    // Shows the window and runs the event loop until the window is destroyed.
    virtual void run() = 0;

    // Any thread.
    virtual void post(std::function<void()> fn) = 0;
    virtual void run_script(const std::string& script) = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual void present() = 0;
    virtual void destroy() = 0;

    // UI thread.
    virtual WindowState state() = 0;
    virtual winframe::Rect frame() = 0;            // the window's place and size
    virtual winframe::Size restored_size() = 0;    // its size when not maximised
    virtual winframe::Rect work_area() = 0;        // of the monitor that holds it
    virtual winframe::Rect monitor() = 0;
    virtual std::optional<winframe::Point> pointer() = 0;
    virtual void minimize() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void move(winframe::Point to) = 0;
    virtual void set_bounds(winframe::Rect r) = 0;
    // Hands a move (Hit::Move) or a resize from an edge to the window manager, at the pointer,
    // with the button of the last press in the page.
    virtual void begin_drag(winframe::Hit hit) = 0;
    // Runs `start` once the pointer, with the button of the last press in the page still down,
    // has moved past the drag threshold; forgets it when that button is released first (a click,
    // or the first click of a double click). Nothing runs when the button is already up.
    virtual void when_dragged(std::function<void()> start) = 0;
    // A keyboard move or resize (the system menu's 移动 and 大小).
    virtual void begin_keyboard_drag(bool resize) = 0;
    virtual void popup_menu(std::vector<MenuItem> items, winframe::Point at) = 0;

    // UI thread; modal, each answers when the dialog closes (empty when cancelled).
    virtual std::vector<std::string> open_file(const std::string& start, const std::vector<std::string>& filters,
                                               bool many) = 0;
    virtual std::vector<std::string> choose_folder(const std::string& start) = 0;
    // A box with the text, the icon and one button "确定", titled "Velqor"; it needs no window
    // of its own (the second update stage shows its messages with it) and answers once closed.
    virtual void message_box(const std::string& text, BoxIcon icon = BoxIcon::Error) = 0;
};

enum class HostProblem { None, NoEngine, NoDisplay };

struct LoadedHost {
    std::unique_ptr<WindowHost> host;
    HostProblem problem = HostProblem::None;
    std::string detail;  // for the log
};

// Loads the module beside the program (or from `module` when given), checks the engine
// version and opens the display.
LoadedHost load_window_host(const std::optional<std::filesystem::path>& module = std::nullopt);

}  // namespace kv::platform
