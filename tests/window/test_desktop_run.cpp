// The desktop run's order against fakes: the engine texts, the hand-off of a second start and
// the not-responding box, the first window's start document, a failed one queued for the page.
#include <gtest/gtest.h>

#include "../project/probe.hpp"
#include "app/desktop.hpp"
#include "fake_host.hpp"
#include "instance/instance.hpp"
#include "instance/instance_internal.hpp"

namespace fs = std::filesystem;
using kv::project::testing::fresh_dir;
using kv::testing::FakeHost;
using Calls = std::vector<std::string>;

namespace {

// Fakes for all that desktop_run is given: a test changes `h`, runs, then reads `boxes`, `opened`
// and `host`. The hooks capture `this`, so a Start has to stay where it was built while `h` is in
// use. `host` is shared because the run gets only a Forward to own, and the record has to outlive
// it.
struct Start {
    fs::path dir;
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    Calls boxes, opened;
    kv::app::DesktopHooks h;
    bool open_ok = true;
    explicit Start(const std::string& name) : dir(fresh_dir("desktop_" + name)) {
        h.data_dir = dir / "Korvane";
        h.key_place = dir / "install";
        h.page = dir / "index.html";
        h.error_box = [this](const std::string& t) { boxes.push_back(t); };
        h.load_host = [this] {
            kv::platform::LoadedHost l;
            l.host.reset(new Forward(host));
            return l;
        };
        // Takes the first argument longer than four bytes that ends in ".pdf": "--debug" is passed
        // over, and a bare ".pdf" counts as no document.
        h.start_document = [](const std::vector<std::string>& a) -> std::optional<std::string> {
            for (const auto& s : a)
                if (s.size() > 4 && s.substr(s.size() - 4) == ".pdf") return s;
            return std::nullopt;
        };
        h.open_start_document = [this](const std::string& d) {
            opened.push_back(d);
            return open_ok;
        };
        h.call = [](const std::string& m) { return m; };
        // Bounds the wait of a start that nobody answers, so that test costs about 0.3 s.
        h.handoff_timeout_s = 0.3;
    }
    ~Start() { kv::instance::detail::unlink_signals(mailbox()); }
    // Has to give the same path that desktop_run builds from the two hooks: tests claim this
    // mailbox beforehand to play the window that is already open.
    fs::path mailbox() { return h.data_dir / "打开请求" / kv::instance::key_for(h.key_place); }

    // Hands every call to the shared fake, which the test keeps.
    struct Forward : FakeHost {
        // Only the calls overridden below reach this fake. Another host call that a test should
        // see needs its own override here, or it ends in the Forward's own record.
        std::shared_ptr<FakeHost> to;
        explicit Forward(std::shared_ptr<FakeHost> t) : to(std::move(t)) {}
        // The events go along too, so a test can still fire `host->ev.loaded()` after the run has
        // returned.
        void create(const kv::platform::WindowSpec& s, kv::platform::WindowEvents e) override {
            to->create(s, std::move(e));
        }
        void run() override { to->run(); }
        void message_box(const std::string& t, kv::platform::BoxIcon icon) override { to->message_box(t, icon); }
        void run_script(const std::string& s) override { to->run_script(s); }
        void present() override { to->present(); }
    };
};

}  // namespace

TEST(DesktopRun, EngineTexts) {
    for (auto [problem, text] : {std::pair{kv::platform::HostProblem::NoEngine, kv::app::NO_ENGINE_TEXT},
                                 std::pair{kv::platform::HostProblem::NoDisplay, kv::app::NO_DISPLAY_TEXT}}) {
        Start r("engine");
        // The init-capture makes a plain copy: before C++20 a structured binding cannot be
        // captured by its name.
        r.h.load_host = [problem = problem] {
            kv::platform::LoadedHost l;
            l.problem = problem;
            return l;
        };
        EXPECT_EQ(kv::app::desktop_run({"/a.pdf"}, r.h), 1);
        EXPECT_EQ(r.boxes, (Calls{text}));
        EXPECT_TRUE(r.opened.empty());
        EXPECT_FALSE(fs::exists(r.h.data_dir / "打开请求"));  // before any claim
    }
    // The loop compares the constant only with itself, so the wording is pinned here once as a
    // literal.
    EXPECT_EQ(std::string(kv::app::NO_ENGINE_TEXT),
              "这台电脑缺少 WebKitGTK 4.1 运行库（libwebkit2gtk-4.1-0），Velqor的界面要用它。");
}

TEST(DesktopRun, FirstWindowOpensItsDocumentAtTheWorkbenchSize) {
    Start r("first");
    EXPECT_EQ(kv::app::desktop_run({"--debug", "/图纸/传动轴.pdf"}, r.h), 0);
    EXPECT_EQ(r.opened, (Calls{"/图纸/传动轴.pdf"}));
    EXPECT_EQ(r.host->spec.title, "传动轴.pdf - Velqor");
    EXPECT_EQ(r.host->spec.width, 1480);
    EXPECT_TRUE(r.host->spec.debug);
    // Creating the window shows in `spec`, not in `calls`, so a plain run leaves just this one
    // entry.
    EXPECT_EQ(r.host->calls, (Calls{"run"}));

    Start again("end");
    std::vector<int> ended;
    again.h.end = [&](int status) { ended.push_back(status); };
    EXPECT_EQ(kv::app::desktop_run({}, again.h), 0);
    // The end hook gets the run's status, and gets it once.
    EXPECT_EQ(ended, (std::vector<int>{0}));
    EXPECT_EQ(again.host->spec.title, "Velqor");
}

TEST(DesktopRun, AFailedStartDocumentStartsSmallAndIsQueuedForThePage) {
    Start r("failed");
    r.open_ok = false;
    EXPECT_EQ(kv::app::desktop_run({"/坏.pdf"}, r.h), 0);
    EXPECT_EQ(r.host->spec.title, "Velqor");
    // The size follows whether the document opened, not whether one was named: 900 here against
    // 1480 for a drawing that opens.
    EXPECT_EQ(r.host->spec.width, 900);
    // Drops the "run" entry, so that the list holds only what the first load causes.
    r.host->calls.clear();
    r.host->ev.loaded();
    EXPECT_EQ(r.host->calls, (Calls{"present", "script window.openDropped && openDropped(\"/坏.pdf\")"}));
}

TEST(DesktopRun, AStartDocumentWinsOverARequestNoWindowTook) {
    struct Case {
        std::vector<std::string> args;
        Calls delivered;
    };
    const Case cases[] = {
        // the drawing named now is the one shown; the earlier request is dropped
        {{"/图纸/传动轴.pdf"}, {"present"}},
        // without one the earlier request is still offered
        {{}, {"present", "script window.openDropped && openDropped(\"/旧/旧.dxf\")"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no document" : c.args[0]);
        Start r("earlier");
        std::string key = kv::instance::key_for(r.h.key_place);
        {
            auto held = kv::instance::claim(key, r.mailbox());  // a window that never answers, then ends
            ASSERT_TRUE(held);
            // Times out after 0.2 s and leaves its request file behind. The guard goes at the end
            // of this block, so the run below can claim it and become the first window.
            EXPECT_FALSE(kv::instance::hand_off(key, r.mailbox(), "/旧/旧.dxf", 0.2));
        }
        EXPECT_EQ(kv::app::desktop_run(c.args, r.h), 0);
        // the listener's first pass has answered
        auto ack = kv::platform::NamedSignal::open(kv::instance::detail::signal_names(r.mailbox()).second);
        ASSERT_TRUE(ack);
        // The old request has to be dealt with before the record is cleared and the page loads,
        // otherwise the result would depend on timing.
        EXPECT_TRUE(ack->wait(std::chrono::seconds(5)));
        r.host->calls.clear();
        r.host->ev.loaded();
        EXPECT_EQ(r.host->calls, c.delivered);
        EXPECT_TRUE(kv::instance::detail::waiting(r.mailbox()).empty());
    }
}

TEST(DesktopRun, SecondStartWithoutAnswerShowsTheNotRespondingBox) {
    Start r("second");
    std::string key = kv::instance::key_for(r.h.key_place);
    auto held = kv::instance::claim(key, r.mailbox());  // a window that never listens
    ASSERT_TRUE(held);
    EXPECT_EQ(kv::app::desktop_run({"rel/图.pdf"}, r.h), 1);
    EXPECT_EQ(r.boxes, (Calls{kv::app::NOT_RESPONDING_TEXT}));
    // The text is expected twice, from the error_box hook and from the host's own box. No "run"
    // appears, so this start never opened a window.
    EXPECT_EQ(r.host->calls, (Calls{std::string("box ") + kv::app::NOT_RESPONDING_TEXT}));
    EXPECT_TRUE(r.opened.empty());
    // The request waits in the mailbox with the absolute path.
    auto docs = kv::instance::detail::take(r.mailbox());
    ASSERT_EQ(docs.size(), 1u);
    // The path is made absolute by the start that was given it, since the window that reads the
    // request may have another current folder.
    EXPECT_EQ(*docs[0], (fs::current_path() / "rel/图.pdf").string());

    held->listen([](const std::optional<std::string>&) {});
    EXPECT_EQ(kv::app::desktop_run({}, r.h), 0);  // acknowledged: no box, no window
    EXPECT_EQ(r.boxes.size(), 1u);
    held->close();
}
