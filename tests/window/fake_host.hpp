// A recording window host for the window's unit tests: posted work waits for drain().
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/window/host.hpp"

namespace kv::testing {

namespace wf = kv::winframe;
using kv::platform::MenuItem;
using kv::platform::WindowState;

// Stands in for a real window by splitting each request from its effect. Most commands only append
// a text line to calls, in call order, while queries answer from plain fields that a test sets
// beforehand. No command changes those fields: after maximize(), state() still returns st as it
// was, so a test must set st itself. Posted work is held until drain().
struct FakeHost : kv::platform::WindowHost {
    std::vector<std::function<void()>> posted;
    std::vector<std::string> calls;
    kv::platform::WindowEvents ev;
    kv::platform::WindowSpec spec;
    WindowState st = WindowState::Normal;
    wf::Rect fr{100, 50, 900, 620};
    wf::Size restored{900, 620};
    wf::Rect wa{0, 0, 1920, 1080};
    std::optional<wf::Point> cursor = wf::Point{960, 10};
    std::vector<MenuItem> menu;
    wf::Point menu_at;

    // Takes the whole queue before running it, so a callback may call post() without disturbing
    // the loop. With two callbacks queued, the first of which posts a third, this call runs two
    // and leaves the third for the next drain().
    void drain() {
        auto p = std::move(posted);
        // A moved-from vector has no guaranteed contents, so it is emptied explicitly.
        posted.clear();
        for (auto& f : p) f();
    }
    void create(const kv::platform::WindowSpec& s, kv::platform::WindowEvents e) override {
        spec = s;
        // Kept so that a test can raise window events by hand; create() adds nothing to calls.
        ev = std::move(e);
    }
    void run() override { calls.push_back("run"); }
    void post(std::function<void()> fn) override { posted.push_back(std::move(fn)); }
    void run_script(const std::string& s) override { calls.push_back("script " + s); }
    void set_title(const std::string& t) override { calls.push_back("title " + t); }
    void present() override { calls.push_back("present"); }
    void destroy() override { calls.push_back("destroy"); }
    WindowState state() override { return st; }
    wf::Rect frame() override { return fr; }
    wf::Size restored_size() override { return restored; }
    wf::Rect work_area() override { return wa; }
    // Same rectangle as work_area(), so no space is reserved for panels.
    wf::Rect monitor() override { return wa; }
    std::optional<wf::Point> pointer() override { return cursor; }
    void minimize() override { calls.push_back("minimize"); }
    void maximize() override { calls.push_back("maximize"); }
    void unmaximize() override { calls.push_back("unmaximize"); }
    void move(wf::Point p) override { calls.push_back("move " + std::to_string(p.x) + "," + std::to_string(p.y)); }
    void set_bounds(wf::Rect r) override {
        // The default frame would be logged as "bounds 100,50,900,620"; fr stays unchanged.
        calls.push_back("bounds " + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) +
                        "," + std::to_string(r.height));
    }
    // Logs the numeric value of the enum, so expected strings depend on the order of wf::Hit.
    void begin_drag(wf::Hit h) override { calls.push_back("drag " + std::to_string(static_cast<int>(h))); }
    // The pointer is taken as dragged at once.
    void when_dragged(std::function<void()> start) override { start(); }
    void begin_keyboard_drag(bool resize) override { calls.push_back(resize ? "kbd size" : "kbd move"); }
    void popup_menu(std::vector<MenuItem> items, wf::Point at) override {
        // Replaces the previous menu and is not logged in calls.
        menu = std::move(items);
        menu_at = at;
    }
    std::vector<std::string> open_file(const std::string&, const std::vector<std::string>&, bool) override {
        return {"/a.pdf"};
    }
    std::vector<std::string> choose_folder(const std::string&) override { return {}; }
    void message_box(const std::string& t, kv::platform::BoxIcon icon) override {
        calls.push_back(std::string(icon == kv::platform::BoxIcon::Warning ? "warning " : "box ") + t);
    }
};

}  // namespace kv::testing
