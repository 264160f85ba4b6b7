// The window's actions and events against a recording host: what each page word does, the
// drag of a maximised window, the system menu's items, growing, drops and titles.
#include <gtest/gtest.h>

#include "app/window.hpp"
#include "fake_host.hpp"
#include "util/errors.hpp"

namespace wf = kv::winframe;
using kv::platform::WindowState;
using kv::testing::FakeHost;

namespace {

// A built window on a recording host. Tests drive it from two sides: page words go through act(),
// toolkit events are fired through `host->ev`, and both leave their trace in `host->calls`.
struct Fixture {
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::shared_ptr<kv::app::Handoff> handoff = std::make_shared<kv::app::Handoff>();
    std::shared_ptr<kv::app::DesktopWindow> win = std::make_shared<kv::app::DesktopWindow>(host, handoff);
    explicit Fixture(std::optional<std::string> doc = std::nullopt) {
        kv::app::WindowOptions o;
        o.doc = doc;
        o.data_dir = "/data/Korvane";
        o.call = [](const std::string& m) { return m; };
        win->build(o);
    }
    // Returns the calls of this one word: older entries are cleared first, and drain() runs what
    // the word posted to the host before the record is read.
    std::vector<std::string> act(const std::string& word) {
        host->calls.clear();
        win->win(word);
        host->drain();
        return host->calls;
    }
};

using Calls = std::vector<std::string>;

// A page without closeRequested still closes: the script then posts the "close" word to the bridge
// itself.
const std::string CLOSE_ASKED =
    "script window.closeRequested ? closeRequested() : window.webkit.messageHandlers.bridge.postMessage("
    "JSON.stringify({method: 'win', args: ['close']}))";

}  // namespace

TEST(DesktopWindow, SizesTitlesAndStorage) {
    Fixture a;
    EXPECT_EQ(a.host->spec.title, "Velqor");
    EXPECT_EQ(a.host->spec.width, 900);
    EXPECT_EQ(a.host->spec.height, 620);
    EXPECT_EQ(a.host->spec.min_width, 720);
    EXPECT_EQ(a.host->spec.min_height, 500);
    EXPECT_EQ(a.host->spec.background, "#F3F5F9");
    EXPECT_EQ(a.host->spec.data_dir, std::filesystem::path("/data/Korvane/webview"));
    EXPECT_FALSE(a.host->spec.debug);
    // A document changes the title, which shows the file name without its folder, and the starting
    // size.
    Fixture b(std::string("/图纸/传动轴.pdf"));
    EXPECT_EQ(b.host->spec.title, "传动轴.pdf - Velqor");
    EXPECT_EQ(b.host->spec.width, 1480);
    EXPECT_EQ(b.host->spec.height, 920);
}

TEST(DesktopWindow, WindowWords) {
    Fixture f;
    EXPECT_EQ(f.act("min"), (Calls{"minimize"}));
    EXPECT_EQ(f.act("close"), (Calls{"destroy"}));
    EXPECT_EQ(f.act("max"), (Calls{"maximize"}));
    EXPECT_EQ(f.act("move"), (Calls{"drag 2"}));  // a normal window is not changed first
    EXPECT_EQ(f.act("br"), (Calls{"drag 17"}));
    EXPECT_EQ(f.act("nonsense"), (Calls{}));
    EXPECT_EQ(f.act(""), (Calls{}));
    // win() ignores an unknown word, as above, while drag() called directly throws for it.
    EXPECT_THROW(f.win->drag("nonsense"), kv::KeyError);
    EXPECT_TRUE(f.host->posted.empty());

    f.host->st = WindowState::Maximized;
    EXPECT_EQ(f.act("max"), (Calls{"unmaximize"}));
    EXPECT_EQ(f.act("l"), (Calls{}));  // a maximised window is not resized from its edges
    // The maximised frame is 1920 wide and the restored one 1480. Dragging restores the window
    // first, then places it under the pointer, and only then starts the move.
    f.host->fr = {0, 0, 1920, 1080};
    f.host->restored = {1480, 920};
    EXPECT_EQ(f.act("move"), (Calls{"unmaximize", "move 220,0", "drag 2"}));
    f.host->cursor = wf::Point{1900, 30};
    // The pointer keeps its share of the width: 1900/1920 of 1480 is about 1465, and 1900 - 1465 =
    // 435. The 220 above is what a pointer at x 960 gives: 960 - 740.
    EXPECT_EQ(f.act("move"), (Calls{"unmaximize", "move 435,10", "drag 2"}));
    f.host->st = WindowState::Minimized;
    // Only a maximised window is restored by "max"; a minimised one is maximised.
    EXPECT_EQ(f.act("max"), (Calls{"maximize"}));
}

TEST(DesktopWindow, SystemMenu) {
    Fixture f;
    // Reads the host's menu at the time of the call, so the same lambda serves both menus below.
    // Greyed items get a suffix.
    auto labels = [&] {
        std::vector<std::string> out;
        for (const auto& m : f.host->menu) out.push_back(m.label + (m.enabled ? "" : " (灰)"));
        return out;
    };
    f.act("sysmenu");
    EXPECT_EQ(labels(), (Calls{"还原 (灰)", "移动", "大小", "最小化", "最大化", "关闭"}));
    EXPECT_EQ(f.host->menu_at, (wf::Point{960, 10}));
    f.host->st = WindowState::Maximized;
    f.act("sysmenu-key");
    // Exactly the greyed items swap: a normal window cannot be restored, a maximised one cannot be
    // moved, sized or maximised again.
    EXPECT_EQ(labels(), (Calls{"还原", "移动 (灰)", "大小 (灰)", "最小化", "最大化 (灰)", "关闭"}));
    EXPECT_EQ(f.host->menu_at, (wf::Point{108, 94}));  // (Left + 8, Top + 44)
    f.host->calls.clear();
    // Runs the greyed items as well, so each entry's action is checked whatever the window's
    // state.
    for (auto& m : f.host->menu) m.chosen();
    // 关闭 asks the page first, as every close asked of the window does
    EXPECT_EQ(f.host->calls, (Calls{"unmaximize", "kbd move", "kbd size", "minimize", "maximize", CLOSE_ASKED}));
}

TEST(DesktopWindow, AClosingWindowLetsThePageCommitFirst) {
    Fixture f;
    f.host->calls.clear();
    f.host->ev.close_requested();
    EXPECT_EQ(f.host->calls, (Calls{CLOSE_ASKED}));  // the window stays: the page sends "close"
    EXPECT_EQ(f.act("close"), (Calls{"destroy"}));
    // A fresh window, since the first one has already been closed. The second request does not
    // wait for the page, so a page that never answers cannot keep the window open.
    Fixture g;
    g.host->ev.close_requested();
    g.host->calls.clear();
    g.host->ev.close_requested();  // asked again: closed at once
    EXPECT_EQ(g.host->calls, (Calls{"destroy"}));
}

TEST(DesktopWindow, GrowDropsAndMaximiseEvents) {
    Fixture f;
    f.host->calls.clear();
    f.win->grow();
    f.host->drain();
    // Centres 1480×920 on a 1920×1080 area: (1920 - 1480) / 2 = 220 and (1080 - 920) / 2 = 80.
    EXPECT_EQ(f.host->calls, (Calls{"bounds 220,80,1480,920"}));
    f.host->st = WindowState::Maximized;
    f.host->calls.clear();
    // Growing leaves a maximised window as it is.
    f.win->grow();
    f.host->drain();
    EXPECT_EQ(f.host->calls, (Calls{}));

    f.host->calls.clear();
    // One script for three entries: the empty path is skipped, the first full one is opened and
    // the rest are ignored. Its backslashes are doubled for the script's string literal.
    f.host->ev.dropped({"", "C:\\图纸\\二.pdf", "/三.pdf"});
    f.host->ev.dropped({"", ""});  // a text drop has no full path: nothing
    f.host->ev.maximized(true);
    f.host->ev.maximized(false);
    EXPECT_EQ(f.host->calls, (Calls{"script window.openDropped && openDropped(\"C:\\\\图纸\\\\二.pdf\")",
                                    "script window.setMaximized && setMaximized(true)",
                                    "script window.setMaximized && setMaximized(false)"}));
}

TEST(DesktopWindow, FirstLoadMakesTheHandOffQueueReadyOnce) {
    Fixture f;
    // Asked before the page has loaded, so it waits in the queue. The first load delivers it and
    // the reload finds nothing left to do.
    f.handoff->request(std::string("/早.pdf"));
    f.host->calls.clear();
    f.host->ev.loaded();
    f.host->ev.loaded();  // a reload
    EXPECT_EQ(f.host->calls, (Calls{"present", "script window.openDropped && openDropped(\"/早.pdf\")"}));
    // After the first load a request no longer waits for an event; without a document it only
    // presents the window.
    f.handoff->request(std::nullopt);
    EXPECT_EQ(f.host->calls.back(), "present");
}
