// The start-up update flow with a recording window, against a loopback release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/update_flow.hpp"
#include "app/update_flow_internal.hpp"
#include "core/config.hpp"
#include "loopback.hpp"
#include "platform/os/update_lock.hpp"
#include "project/project.hpp"
#include "updater/check_internal.hpp"
#include "updater/cooldown.hpp"
#include "updater/handover.hpp"
#include "updater/install.hpp"
#include "updater/zipwrite.hpp"
#include "util/text.hpp"

using namespace kv::updater;
namespace fs = std::filesystem;

namespace {

// Stands in for the real window: it keeps the scripts in the order they were sent and counts
// requests to close, so a test can read the course of an update afterwards.
struct Window : kv::app::UpdateWindow {
    std::vector<std::string> scripts;
    int destroyed = 0;
    std::optional<std::string> doc;  // the drawing open in the window
    void run_script(const std::string& s) override { scripts.push_back(s); }
    void destroy() override { ++destroyed; }
    std::optional<std::string> open_document() override { return doc; }
    // Counts scripts that contain the text, not occurrences, so a script holding it twice counts
    // once.
    int count(const std::string& part) const {
        return static_cast<int>(std::count_if(scripts.begin(), scripts.end(),
                                              [&](const std::string& s) { return s.find(part) != std::string::npos; }));
    }
};

const SigningKey& key() {
    static SigningKey k = SigningKey::generate();
    return k;
}

// A signed release of version 1.1.0 served on loopback, and the flow's hooks.
struct Release {
    kv::test::LoopbackServer srv;
    fs::path dir = kv::test::temp_dir("flow");
    std::string pkg;
    Manifest m;
    // Filled by the start hook in place of launching a process: the program path and its
    // arguments, one entry per start.
    std::vector<std::pair<std::string, std::vector<std::string>>> started;
    explicit Release(bool good_digest = true, const std::string& version = "1.1.0") {
        fs::path prog = dir / "B";
        kv::test::make_program_tree(prog, version);
        std::string noise(900000, '\0');
        unsigned x = 1;
        // A fixed generator gives the same poorly compressible bytes on every run, which keeps the
        // package large. Unsigned arithmetic wraps by definition. From x = 1 the first step gives
        // 1103527590; shifted right by 16 that is 0x41C6, so the first byte is 0xC6.
        for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
        kv::test::write_file(prog / "_internal" / "big.bin", noise);
        pack_update(prog, dir / "p.zip", 0);
        pkg = kv::test::read_file(dir / "p.zip");
        m = kv::test::manifest_for(version, "Velqor-" + version + ".zip", pkg);
        // Replaced before signing, so the signature is valid and the mismatch shows up when the
        // downloaded package is checked.
        if (!good_digest) m.sha256 = std::string(64, '0');
        srv.set("/latest.txt", kv::test::Reply{200, sign_manifest(m, key())});
        srv.set("/" + m.file, kv::test::Reply{200, pkg});
        ::setenv("KORVANE_UPDATE_URL", srv.base().c_str(), 1);
        ::unsetenv("KORVANE_SKIP_UPDATE");
        kv::app::detail::set_flow_keys_for_tests({key().public_b64()});
        // Pauses in the flow return at once, so tests do not spend real time on them.
        kv::app::detail::set_flow_sleep_for_tests([](double) {});
        kv::app::detail::set_flow_lock_wait_for_tests(0.1);
        // The hook captures `this`, so the object must stay where it is and the destructor has to
        // remove the hook before the object goes.
        kv::updater::detail::set_start_for_tests(
            [this](const fs::path& exe, const std::vector<std::string>& argv, const fs::path&,
                   const std::optional<kv::platform::Env>&) { started.emplace_back(exe.string(), argv); });
        // A record left by an earlier test would hold this release back before any download.
        clear_failure();
    }
    // The hooks and variables are process-wide, so they are reset here even when an ASSERT leaves
    // a test early. That includes the clock and the target, which tests set themselves after
    // construction.
    ~Release() {
        ::unsetenv("KORVANE_UPDATE_URL");
        ::unsetenv("KORVANE_SKIP_UPDATE");
        kv::app::detail::set_flow_keys_for_tests({});
        kv::app::detail::set_flow_sleep_for_tests(nullptr);
        kv::app::detail::set_flow_clock_for_tests(nullptr);
        kv::app::detail::set_flow_lock_wait_for_tests(-1);
        kv::app::detail::set_flow_target_for_tests(std::nullopt);
        kv::updater::detail::set_start_for_tests(nullptr);
        clear_failure();
    }
};

// An install folder of 1.0.0 that the flow updates.
fs::path installed_target(const Release& r) {
    // Without a target the flow stops at "staged"; with one it goes on to the hand-over. Call this
    // after the Release is built and before auto_update.
    fs::path target = r.dir / "A";
    kv::test::make_program_tree(target, "1.0.0");
    kv::app::detail::set_flow_target_for_tests(target);
    return target;
}

// Tries the lock without waiting, from a thread of its own, and gives it back at once so that the
// probe does not block what follows. The join makes `free` readable here.
bool lock_is_free() {
    bool free = false;
    std::thread([&] {
        auto h = kv::platform::acquire_update_lock(0);
        free = h.has_value();
        kv::platform::release_update_lock(h);
    }).join();
    return free;
}

}  // namespace

TEST(Flow, DevelopmentRunStagesAndShowsTheOverlay) {
    Release r;
    Window w;
    kv::test::LogCapture log;
    kv::app::auto_update(w, {}, "1.0.0");
    // Calling front() or back() on an empty vector is undefined, so the test has to stop here if
    // too few scripts arrived.
    ASSERT_GE(w.scripts.size(), 4u);
    // The line break in the notes must reach the script as the two characters \n; a raw line break
    // inside a JavaScript string literal would be a syntax error.
    EXPECT_EQ(w.scripts.front(),
              "window.updateState && updateState({\"version\": \"1.1.0\", \"notes\": \"修正若干问题\\n第二行\", "
              "\"status\": \"downloading\", \"progress\": 0})");
    EXPECT_EQ(w.scripts.back(),
              "window.updateState && updateState({\"version\": \"1.1.0\", \"notes\": \"修正若干问题\\n第二行\", "
              "\"status\": \"staged\"})");
    EXPECT_EQ(w.count("\"status\": \"unpacking\", \"progress\": 0}"), 1);
    EXPECT_GE(w.count("\"status\": \"downloading\", \"progress\": 1.0}"), 1);
    EXPECT_GE(w.count("\"status\": \"unpacking\", \"progress\": 1.0}"), 1);
    EXPECT_TRUE(log.has("[更新] 发现新版本 1.1.0（当前 1.0.0）"));
    EXPECT_TRUE(fs::is_regular_file(kv::project::DATA_DIR() / "更新" / "1.1.0" / "程序" / "Velqor" / "Velqor"));
    // Nothing was handed over to a second stage, so the window has to stay open.
    EXPECT_EQ(w.destroyed, 0);
    EXPECT_TRUE(lock_is_free());
}

TEST(Flow, ProgressIsThrottled) {
    Release r;
    // At a constant 1000.0 the first fraction is far from the throttle's starting time of 0 and
    // passes; later fractions see no time elapsed and are dropped, but the finished phase is still
    // reported.
    kv::app::detail::set_flow_clock_for_tests([] { return 1000.0; });  // time stands still
    Window w;
    kv::app::auto_update(w, {}, "1.0.0");
    // the start report, the first fraction (the throttle starts at 0), and the finished phase
    EXPECT_EQ(w.count("\"downloading\""), 3);
    EXPECT_GE(w.count("\"unpacking\""), 2);
}

TEST(Flow, FailedDownloadShowsItsErrorAndFreesTheLock) {
    Release r(false);
    Window w;
    kv::test::LogCapture log;
    kv::app::auto_update(w, {}, "1.0.0");
    ASSERT_FALSE(w.scripts.empty());
    EXPECT_NE(w.scripts.back().find("\"status\": \"failed\", \"error\": \"文件大小或校验值和清单对不上\"})"),
              std::string::npos)
        << w.scripts.back();
    EXPECT_TRUE(log.has("[更新] 下载或解压失败"));
    EXPECT_TRUE(lock_is_free());
    // A failed download is not recorded as a failed installation, so the next start may try again
    // without waiting.
    EXPECT_FALSE(read_failure());
}

TEST(Flow, EndsQuietly) {
    {
        Release r;
        ::setenv("KORVANE_SKIP_UPDATE", "1", 1);
        Window w;
        kv::test::LogCapture log;
        kv::app::auto_update(w, {}, "1.0.0");
        EXPECT_TRUE(log.has("[更新] 这次启动不查更新（KORVANE_SKIP_UPDATE）"));
        // The skip variable ends the flow before it asks the server for anything.
        EXPECT_EQ(r.srv.hits("/latest.txt"), 0);
    }
    {
        Release r;
        Window w;
        kv::app::auto_update(w, {}, "1.1.0");  // nothing newer
        EXPECT_TRUE(w.scripts.empty());
    }
    {
        Release r;
        record_failure("1.1.0", "上次");
        Window w;
        kv::test::LogCapture log;
        kv::app::auto_update(w, {}, "1.0.0");
        EXPECT_TRUE(log.has("[更新] 1.1.0 上次没装上，60 分钟后再试") || log.has("[更新] 1.1.0 上次没装上，61 分钟后再试"));
        // The held-back version must not cost a download: the package itself is not requested.
        EXPECT_EQ(r.srv.hits("/" + r.m.file), 0);
        EXPECT_TRUE(w.scripts.empty());
    }
    {
        Release r;
        auto h = kv::platform::acquire_update_lock(0);  // another window is updating
        Window w;
        kv::test::LogCapture log;
        // The flow runs on another thread while this one holds the lock, standing for a second
        // window.
        std::thread([&] { kv::app::auto_update(w, {}, "1.0.0"); }).join();
        kv::platform::release_update_lock(h);
        EXPECT_TRUE(log.has("[更新] 这台电脑上别的窗口正在更新，这次不更新"));
        EXPECT_TRUE(w.scripts.empty());
    }
}

TEST(Flow, InstalledProgramHandsOverAndCloses) {
    Release r;
    fs::path target = installed_target(r);
    Window w;
    // After a successful hand-over the flow leaves the lock to end with its thread, so it runs on
    // one that the join finishes. The arguments mix a drawing with an option and a text file to
    // show what is passed on.
    std::thread([&] { kv::app::auto_update(w, {"/图纸/轴.PDF", "--debug", "说明.txt"}, "1.0.0"); }).join();
    EXPECT_NE(w.scripts.back().find("\"status\": \"installing\"})"), std::string::npos);
    EXPECT_EQ(w.destroyed, 1);
    ASSERT_EQ(r.started.size(), 1u);
    fs::path staged = kv::project::DATA_DIR() / "更新" / "1.1.0" / "程序" / "Velqor";
    EXPECT_EQ(r.started[0].first, (staged / "Velqor").string());
    EXPECT_EQ(r.started[0].second, (std::vector<std::string>{"--finish-update", (staged / JOB_FILE).string()}));
    std::string job = kv::test::read_file(staged / JOB_FILE);
    // Compared as a whole: the pid is that of this test process, since the flow runs inside it,
    // and of the three arguments only the drawing remains.
    EXPECT_EQ(job, "{\"target\": \"" + target.string() + "\", \"pid\": " + std::to_string(::getpid()) +
                       ", \"argv\": [\"/图纸/轴.PDF\"], \"version\": \"1.1.0\"}");
    EXPECT_TRUE(lock_is_free());  // the thread that held it has ended
}

TEST(Flow, TheRestartOpensTheDrawingThatIsOpen) {
    // a drawing handed over (or chosen) after the start, instead of the start's own documents
    Release r;
    installed_target(r);
    Window w;
    // An open document replaces the start arguments altogether, so 轴.PDF must not appear beside it
    // in the job.
    w.doc = "/图纸/交过来的.dxf";
    std::thread([&] { kv::app::auto_update(w, {"/图纸/轴.PDF"}, "1.0.0"); }).join();
    std::string job = kv::test::read_file(kv::project::DATA_DIR() / "更新" / "1.1.0" / "程序" / "Velqor" / JOB_FILE);
    EXPECT_NE(job.find("\"argv\": [\"/图纸/交过来的.dxf\"]"), std::string::npos) << job;
}

TEST(Flow, FailingHandOverFreesTheLock) {
    Release r;
    installed_target(r);
    // Set after the Release is built, because its constructor installs the recording hook that
    // this one replaces.
    kv::updater::detail::set_start_for_tests([](const fs::path&, const std::vector<std::string>&, const fs::path&,
                                                const std::optional<kv::platform::Env>&) {
        kv::throw_os_error("启动不了", ENOENT);
    });
    Window w;
    // Called on the test's own thread, which lives on, so the lock can be free afterwards only if
    // the flow itself released it on the error path.
    kv::app::auto_update(w, {}, "1.0.0");
    EXPECT_NE(w.scripts.back().find("\"status\": \"failed\", \"error\": \"启动不了"), std::string::npos);
    EXPECT_EQ(w.destroyed, 0);
    EXPECT_TRUE(lock_is_free());
}

TEST(Flow, DocumentArguments) {
    // The extension is taken from the last path component and compared without regard to case:
    // "/a/轴.PDF" stays. ".pdf" has no name before the dot, "c." has an empty extension, and in
    // "/d.pdf/e" the extension belongs to the folder, so all three are dropped.
    EXPECT_EQ(kv::app::document_args({"/a/轴.PDF", "--debug", "x.txt", "b.dwg", ".pdf", "c.", "/d.pdf/e", "f.tiff"}),
              (std::vector<std::string>{"/a/轴.PDF", "b.dwg", "f.tiff"}));
}
