// The desktop window on the real toolkit, on a private virtual display with a window manager
// (both started here): size and title, the bridge's round trip, the first load and the
// queued hand-off, maximise events, growing, moving by the top bar.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "../project/probe.hpp"

namespace fs = std::filesystem;
using kv::project::testing::fresh_dir;
using kv::project::testing::Probe;

namespace {

bool have(const char* p) { return ::access(p, X_OK) == 0; }

std::string run(const std::vector<std::string>& argv, int ms = 5000) {
    Probe p(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
    std::string out = Probe::read_for(p.out, ms);
    p.wait();
    return out;
}

const char* PAGE = R"(<!doctype html><html><head><meta charset="utf-8"></head>
<body style="margin:0;background:#fff"><div id="bar" style="height:40px;background:#36c"></div><script>
function post(m, a) { return window.webkit.messageHandlers.bridge.postMessage(JSON.stringify({method: m, args: a})); }
window.setMaximized = function (on) { post('max', [on]); };
window.openDropped = function (p) { post('dropped', [p]); };
document.getElementById('bar').addEventListener('mousedown', function (e) { if (e.button === 0) post('win', ['move']); });
post('hello', []).then(function (a) { post('answer', [a]); });
</script></body></html>)";

class Display : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("/usr/bin/Xvfb") || !have("/usr/bin/openbox") || !have("/usr/bin/xdotool"))
            GTEST_SKIP() << "Xvfb, openbox or xdotool missing";
        dir_ = fresh_dir("window_gtk");
        std::ofstream(dir_ / "index.html") << PAGE;
        xvfb_ = std::make_unique<Probe>("/usr/bin/Xvfb", std::vector<std::string>{
                                                           "-displayfd", "1", "-screen", "0", "1920x1080x24",
                                                           "-nolisten", "tcp"});
        std::string n = Probe::read_for(xvfb_->out, 10000, "\n");
        ASSERT_FALSE(n.empty()) << "Xvfb gave no display";
        display_ = ":" + n.substr(0, n.find('\n'));
        ::setenv("DISPLAY", display_.c_str(), 1);
        wm_ = std::make_unique<Probe>("/usr/bin/openbox", std::vector<std::string>{});
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
    }
    void TearDown() override {
        probe_.reset();
        wm_.reset();
        xvfb_.reset();
        ::unsetenv("DISPLAY");
    }

    void start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{(dir_ / "index.html").string(), (dir_ / "data").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        probe_ = std::make_unique<Probe>(KV_WINDOW_PROBE, args);
        out_ = Probe::read_for(probe_->out, 10000, "first_load");
        out_ += Probe::read_for(probe_->out, 1500);
    }
    std::string more(const std::string& until, int ms = 5000) {
        out_ += Probe::read_for(probe_->out, ms, until);
        return out_;
    }
    std::string window_id() {
        std::string id = run({"/usr/bin/xdotool", "search", "--name", "Velqor"});
        return id.substr(0, id.find('\n'));
    }
    std::string geometry() { return run({"/usr/bin/xdotool", "getwindowgeometry", window_id()}); }

    fs::path dir_;
    std::string display_, out_;
    std::unique_ptr<Probe> xvfb_, wm_, probe_;
};

}  // namespace

TEST_F(Display, StartWindowBridgeFirstLoadAndQueuedHandOff) {
    start();
    EXPECT_NE(out_.find("call {\"method\":\"hello\",\"args\":[]}"), std::string::npos) << out_;
    EXPECT_NE(out_.find("call {\"method\":\"answer\",\"args\":[\"{\\\"ok\\\": true"), std::string::npos) << out_;
    EXPECT_NE(out_.find("call {\"method\":\"dropped\",\"args\":[\"/排队/早到.pdf\"]}"), std::string::npos) << out_;
    std::string id = window_id();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(run({"/usr/bin/xdotool", "getwindowname", id}), "Velqor\n");
    EXPECT_NE(geometry().find("Geometry: 900x620"), std::string::npos) << geometry();

    // A reload loads again, but neither starts the update nor delivers the queue again.
    probe_->send("script location.reload()");
    more("hello\",\"args\":[]}", 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    more("", 500);
    auto count = [&](const std::string& s) {
        std::size_t n = 0;
        for (auto at = out_.find(s); at != std::string::npos; at = out_.find(s, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("first_load"), 1u) << out_;
    EXPECT_EQ(count("早到.pdf"), 1u) << out_;
    EXPECT_EQ(count("\"hello\""), 2u) << out_;
}

TEST_F(Display, WorkbenchSizeMaximiseGrowAndMove) {
    start({"/图纸/传动轴.pdf"});
    std::string id = window_id();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(run({"/usr/bin/xdotool", "getwindowname", id}), "传动轴.pdf - Velqor\n");
    EXPECT_NE(geometry().find("Geometry: 1480x920"), std::string::npos) << geometry();

    probe_->send("win max");
    more("\"max\",\"args\":[true]");
    EXPECT_NE(out_.find("\"max\",\"args\":[true]"), std::string::npos) << out_;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(run({"/usr/bin/xprop", "-id", id, "_NET_WM_STATE"}).find("_NET_WM_STATE_MAXIMIZED_VERT"),
              std::string::npos);
    probe_->send("win max");
    more("\"max\",\"args\":[false]");
    EXPECT_NE(out_.find("\"max\",\"args\":[false]"), std::string::npos) << out_;

    // grow fits the work area of this 1920×1080 screen without panels: 1480×920 at (220, 80).
    probe_->send("grow");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    std::string g = geometry();
    EXPECT_NE(g.find("Position: 220,80"), std::string::npos) << g;
    EXPECT_NE(g.find("Geometry: 1480x920"), std::string::npos) << g;

    // A press on the top bar and a drag move the window.
    run({"/usr/bin/xdotool", "mousemove", "600", "100"});
    run({"/usr/bin/xdotool", "mousedown", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    for (int i = 1; i <= 10; ++i) {
        run({"/usr/bin/xdotool", "mousemove", std::to_string(600 + 10 * i), std::to_string(100 + 5 * i)});
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    run({"/usr/bin/xdotool", "mouseup", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    g = geometry();
    EXPECT_NE(g.find("Position: 320,130"), std::string::npos) << g << out_;
}

TEST_F(Display, DropsTakeTheFirstFilePathAndTextDoesNothing) {
    start();
    auto drag = [&](const std::vector<std::string>& what) {
        Probe src(KV_DRAG_SOURCE, what);
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        run({"/usr/bin/xdotool", "mousemove", "100", "100"});
        run({"/usr/bin/xdotool", "mousedown", "1"});
        for (int i = 1; i <= 20; ++i) {
            run({"/usr/bin/xdotool", "mousemove", std::to_string(100 + 40 * i), std::to_string(100 + 20 * i)});
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        run({"/usr/bin/xdotool", "mouseup", "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        ::kill(src.pid, SIGTERM);
    };
    fs::path doc = dir_ / "传动轴.pdf";
    const std::string want = "\"method\":\"dropped\",\"args\":[\"" + doc.string() + "\"]";
    drag({"uris", "http://example.com/a.pdf", "file://" + doc.string()});
    more(want, 3000);
    EXPECT_NE(out_.find(want), std::string::npos) << out_;
    std::size_t seen = out_.size();
    drag({"text", "file://" + doc.string()});
    more("dropped", 1500);
    EXPECT_EQ(out_.find("dropped", seen), std::string::npos) << out_;
}
