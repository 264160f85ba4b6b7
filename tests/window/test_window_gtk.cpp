// The desktop window on the real toolkit, on a private virtual display with a window manager
// (both started here): size and title, the bridge's round trip, the first load and the
// queued hand-off, maximise events, growing, moving by the top bar; then the program itself
// with the real pages: hand-over, drops, the file dialog, the top bar and its menu, closing.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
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
        if (const char* all = std::getenv("LC_ALL")) lc_all_ = all;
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
        // The toolkit writes a window's WM_NAME, by which xdotool finds it, only where the locale
        // can encode the title: a machine without a locale would hide every title in Chinese.
        // C.UTF-8 comes with the C library itself.
        ::setenv("LC_ALL", "C.UTF-8", 1);
        wm_ = std::make_unique<Probe>("/usr/bin/openbox", std::vector<std::string>{});
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
    }
    void TearDown() override {
        probe_.reset();
        wm_.reset();
        xvfb_.reset();
        ::unsetenv("DISPLAY");
        if (lc_all_)
            ::setenv("LC_ALL", lc_all_->c_str(), 1);
        else
            ::unsetenv("LC_ALL");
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
    // Starts the test drag source offering `what` and drags from it by the pointer into the
    // window; the source stays up (for the drop's data) until the returned probe ends.
    std::unique_ptr<Probe> drag_from_source(const std::vector<std::string>& what) {
        auto src = std::make_unique<Probe>(KV_DRAG_SOURCE, what);
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        run({"/usr/bin/xdotool", "mousemove", "100", "100"});
        run({"/usr/bin/xdotool", "mousedown", "1"});
        for (int i = 1; i <= 20; ++i) {
            run({"/usr/bin/xdotool", "mousemove", std::to_string(100 + 30 * i), std::to_string(100 + 20 * i)});
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        run({"/usr/bin/xdotool", "mouseup", "1"});
        return src;
    }

    fs::path dir_;
    std::string display_, out_;
    std::optional<std::string> lc_all_;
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
        auto src = drag_from_source(what);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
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

// ---- the program itself ----------------------------------------------------------------------

namespace {

// The program started with a private data folder, its output drained so that it never
// blocks on a full pipe.
struct Program {
    std::unique_ptr<Probe> p;
    std::thread drain;
    std::mutex mu;
    std::string text;
    explicit Program(const std::vector<std::string>& args) : p(std::make_unique<Probe>(KV_VELQOR, args)) {
        p->close_input();
        drain = std::thread([this] {
            for (;;) {
                pollfd fds[2] = {{p->out, POLLIN, 0}, {p->err, POLLIN, 0}};
                if (::poll(fds, 2, 200) < 0) return;
                bool open = false;
                for (auto& f : fds) {
                    if (!(f.revents & (POLLIN | POLLHUP))) {
                        open = true;
                        continue;
                    }
                    char buf[4096];
                    ssize_t n = ::read(f.fd, buf, sizeof buf);
                    if (n > 0) {
                        std::lock_guard g(mu);
                        text.append(buf, static_cast<std::size_t>(n));
                        open = true;
                    }
                }
                if (!open) return;
            }
        });
    }
    int wait() {
        int rc = p->wait();
        drain.join();
        return rc;
    }
    std::string output() {
        std::lock_guard g(mu);
        return text;
    }
    ~Program() {
        p.reset();
        if (drain.joinable()) drain.join();
    }
};

}  // namespace

class ProgramWindow : public Display {
protected:
    void SetUp() override {
        Display::SetUp();
        if (IsSkipped()) return;
        ::setenv("LOCALAPPDATA", (dir_ / "lad").c_str(), 1);
        ::setenv("KORVANE_SKIP_UPDATE", "1", 1);
        // the virtual display has no accessibility bus: GTK's bridge to one stays off
        ::setenv("NO_AT_BRIDGE", "1", 1);
        fs::path sample = fs::path(KV_SOURCE_DIR) / "data" / "drawings" / "传动轴.pdf";
        fs::copy_file(sample, dir_ / "传动轴.pdf");
        fs::copy_file(sample, dir_ / "second.pdf");
        fs::copy_file(sample, dir_ / "third.pdf");
    }
    void TearDown() override {
        ::unsetenv("LOCALAPPDATA");
        ::unsetenv("KORVANE_SKIP_UPDATE");
        ::unsetenv("NO_AT_BRIDGE");
        Display::TearDown();
    }
    // The visible window whose name matches `name` exactly, waiting up to `ms`.
    std::string wait_window(const std::string& name, int ms = 20000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            std::string id = run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, 2000);
            if (!id.empty()) return id.substr(0, id.find('\n'));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (std::chrono::steady_clock::now() < end);
        return {};
    }
    std::string geometry_of(const std::string& id) { return run({"/usr/bin/xdotool", "getwindowgeometry", id}); }
    void click(int x, int y, int times = 1) {
        run({"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y)});
        run({"/usr/bin/xdotool", "click", "--repeat", std::to_string(times), "--delay", "80", "1"});
    }
    fs::path mailbox() {
        for (const auto& e : fs::directory_iterator(dir_ / "lad" / "Korvane" / "打开请求"))
            if (e.is_directory()) return e.path();
        return {};
    }
};

TEST_F(ProgramWindow, OpensHandsOverDropsChoosesMenusAndCloses) {
    Program first({});
    std::string id = wait_window("Velqor");
    ASSERT_FALSE(id.empty()) << first.output();
    EXPECT_NE(geometry_of(id).find("Geometry: 900x620"), std::string::npos) << geometry_of(id);

    // A second start hands its drawing over and ends; the first window opens it, grows to the
    // workbench and keeps no request behind.
    Program second({(dir_ / "传动轴.pdf").string()});
    EXPECT_EQ(second.wait(), 0) << second.output();
    ASSERT_FALSE(wait_window("传动轴.pdf - Velqor", 30000).empty()) << first.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    std::string g = geometry_of(id);
    EXPECT_NE(g.find("Position: 220,80"), std::string::npos) << g;
    EXPECT_NE(g.find("Geometry: 1480x920"), std::string::npos) << g;
    EXPECT_TRUE(fs::is_empty(mailbox()));

    // A dropped file opens through the page.
    {
        auto src = drag_from_source({"uris", "http://example.com/a.pdf", "file://" + (dir_ / "second.pdf").string()});
        EXPECT_FALSE(wait_window("second.pdf - Velqor", 30000).empty()) << first.output();
    }

    // "打开别的图纸" shows the file dialog; a path typed into it opens and is remembered.
    click(220 + 57, 80 + 51);
    std::string dialog = wait_window("打开", 20000);
    ASSERT_FALSE(dialog.empty()) << first.output();
    // Keys typed on a busy machine can reach the dialog before its path field is up: the path
    // is typed again while the dialog stays open.
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        if (wait_window("打开", 1000).empty()) break;
        run({"/usr/bin/xdotool", "windowactivate", "--sync", dialog});
        run({"/usr/bin/xdotool", "key", "--window", dialog, "ctrl+l"});
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 + 1000 * attempt));
        run({"/usr/bin/xdotool", "key", "ctrl+a"});
        run({"/usr/bin/xdotool", "type", "--delay", "30", (dir_ / "third.pdf").string()});
        std::this_thread::sleep_for(std::chrono::milliseconds(500 + 500 * attempt));
        run({"/usr/bin/xdotool", "key", "Return"});
        opened = !wait_window("third.pdf - Velqor", 15000).empty();
    }
    EXPECT_TRUE(opened || !wait_window("third.pdf - Velqor", 15000).empty()) << first.output();
    std::ifstream settings(dir_ / "lad" / "Korvane" / "设置.json");
    std::string saved((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find("\"open_dir\": \"" + dir_.string() + "\""), std::string::npos) << saved;

    // A double click on the top bar maximises, another restores; the close button ends the run.
    // The window manager and the toolkit answer in their own time on a busy machine: each state
    // is waited for, and an action whose clicks or keys came before the window or its menu could
    // take them is done again.
    auto maximised = [&] {
        return run({"/usr/bin/xprop", "-id", id, "_NET_WM_STATE"}).find("MAXIMIZED_VERT") != std::string::npos;
    };
    auto becomes = [&](bool want, int ms) {
        for (int waited = 0;; waited += 200) {
            if (maximised() == want) return true;
            if (waited >= ms) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    };
    auto until = [&](bool want, const std::function<void()>& act) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            act();
            if (becomes(want, 5000)) return true;
        }
        return false;
    };
    EXPECT_TRUE(until(true, [&] { click(220 + 700, 80 + 12, 2); }));
    EXPECT_TRUE(until(false, [&] { click(700, 12, 2); }));
    // The top bar's menu skips what does not apply: on a normal window 还原 is greyed, so the
    // fourth item the keys reach is 最大化; on a maximised one 还原 is the first.
    auto menu = [&](int x, int y, const std::vector<std::string>& keys) {
        run({"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y)});
        run({"/usr/bin/xdotool", "click", "3"});
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        std::vector<std::string> argv{"/usr/bin/xdotool", "key", "--delay", "60"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        run(argv);
    };
    EXPECT_TRUE(until(true, [&] { menu(220 + 700, 80 + 12, {"Down", "Down", "Down", "Down", "Return"}); }));
    EXPECT_TRUE(until(false, [&] { menu(700, 12, {"Down", "Return"}); }));
    for (int waited = 0; waited < 10000 && geometry_of(id).find("Position: 220,80") == std::string::npos; waited += 200)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(geometry_of(id).find("Position: 220,80"), std::string::npos) << geometry_of(id);

    click(220 + 1457, 80 + 15);
    EXPECT_EQ(first.wait(), 0) << first.output();
}

TEST_F(ProgramWindow, SecondUpdateStageShowsItsFailureInABoxAndWaitsForIt) {
    // a job whose install folder holds no program: the second stage refuses it
    fs::create_directories(dir_ / "没有程序");
    fs::path job = dir_ / "更新任务.json";
    std::ofstream(job) << "{\"target\": \"" << (dir_ / "没有程序").string() << "\", \"pid\": 1, \"argv\": []}";
    Program stage({"--finish-update", job.string()});
    std::string id = wait_window("Velqor");
    ASSERT_FALSE(id.empty()) << stage.output();
    EXPECT_NE(run({"/usr/bin/xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}).find("_NET_WM_WINDOW_TYPE_DIALOG"),
              std::string::npos);
    EXPECT_NE(stage.output().find("更新没装上：安装位置不对：" + (dir_ / "没有程序").string()), std::string::npos)
        << stage.output();
    // the stage ends only once the box is closed
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(::kill(stage.p->pid, 0), 0);
    run({"/usr/bin/xdotool", "windowactivate", "--sync", id});
    run({"/usr/bin/xdotool", "key", "Return"});  // the box's only button, 确定
    EXPECT_EQ(stage.wait(), 1) << stage.output();
    EXPECT_TRUE(wait_window("Velqor", 500).empty());
}

TEST(ProgramWithoutDisplay, SaysSoAndEnds) {
    fs::path dir = fresh_dir("window_nodisplay");
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("LOCALAPPDATA", (dir / "lad").c_str(), 1);
    Program p({});
    int rc = p.wait();
    ::unsetenv("LOCALAPPDATA");
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(p.output().find("没有图形界面，Velqor的窗口打不开。"), std::string::npos) << p.output();
}
