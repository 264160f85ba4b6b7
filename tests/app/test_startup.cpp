// Start-up: the run choice, its arguments, the update stage's failure box, and the program
// itself as a process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "../window/fake_host.hpp"
#include "app/startup.hpp"
#include "core/applog.hpp"
#include "fakes.hpp"
#include "updater/install.hpp"
#include "util/text.hpp"

using namespace kv::app;
using namespace kv::app::testing;

// Tests start-up on two levels. The Startup tests call the choosing functions and run() in
// process, with hooks that append to a list of calls, so that the order of the stages can be
// compared. The Program tests spawn the built program through Child and judge it by its exit
// status and by the text in its error output or log file. Log handlers stay registered across
// tests, so each test that adds one removes it again.
extern char** environ;

namespace {

struct FakeNotifier : Notifier {
    std::vector<std::string> boxes;
    void error(const std::string& t) override { boxes.push_back(t); }
};

// Puts the kind in front of the text, so a test can tell a warning from an error; FakeNotifier
// records errors only, without a mark.
struct KindNotifier : Notifier {
    std::vector<std::string> boxes;
    void error(const std::string& t) override { boxes.push_back("error " + t); }
    void warning(const std::string& t) override { boxes.push_back("warning " + t); }
};

// Keeps each formatted log line for a test to search after the run.
struct Recorder : kv::applog::Handler {
    std::vector<std::string> lines;
    void emit(const std::string& f) override { lines.push_back(f); }
};

// The hooks keep a reference to calls, so the list must outlive the returned StartHooks.
StartHooks hooks(std::shared_ptr<FakeNotifier> n, std::vector<std::string>& calls) {
    StartHooks h;
    h.setup_log = [&calls] { calls.push_back("log"); };
    h.recover = [&calls] { calls.push_back("recover"); };
    // Not packaged, so --serve works without the extra setting that a packaged program asks for.
    h.packaged = [] { return false; };
    h.notifier = n;
    // Only used in texts here: the failure boxes name the log.txt in this folder.
    h.data_dir = "/data/Korvane";
    h.finish_update = [&calls](const fs::path& job, const std::string& v) {
        calls.push_back("finish " + job.string() + " " + v);
    };
    h.serve = [&calls](int port) { calls.push_back("serve " + std::to_string(port)); };
    h.desktop = [&calls](const std::vector<std::string>&) {
        calls.push_back("desktop");
        return 0;
    };
    return h;
}

}  // namespace

TEST(Startup, RunChoice) {
    auto dev = [] { return false; };
    auto packed = [] { return true; };
    using V = std::vector<std::string>;
    EXPECT_EQ(choose_run(V{}, dev, std::nullopt), Run::Desktop);
    // The update stage wins over --serve even when it comes later in the arguments.
    EXPECT_EQ(choose_run(V{"--serve", "--finish-update", "j"}, dev, std::nullopt), Run::FinishUpdate);
    EXPECT_EQ(choose_run(V{"a.pdf", "--serve"}, dev, std::nullopt), Run::Serve);
    // A packaged program serves only when the third argument is exactly "1"; unset or "true"
    // leaves it on the desktop.
    EXPECT_EQ(choose_run(V{"--serve"}, packed, std::nullopt), Run::Desktop);
    EXPECT_EQ(choose_run(V{"--serve"}, packed, std::string("true")), Run::Desktop);
    EXPECT_EQ(choose_run(V{"--serve"}, packed, std::string("1")), Run::Serve);
    EXPECT_EQ(choose_run(V{"--SERVE"}, dev, std::nullopt), Run::Desktop);
    bool asked = false;
    // The callback notes that it was asked. Without --serve the answer cannot matter, so it must
    // not be called at all.
    choose_run(V{"a.pdf"}, [&] { return asked = true; }, std::nullopt);
    EXPECT_FALSE(asked);

    EXPECT_EQ(serve_port(V{}), 8765);
    EXPECT_EQ(serve_port(V{"9000"}), 9000);
    EXPECT_EQ(serve_port(V{" 9001 "}), 9001);
    // Only the first argument counts as the port, so "a.pdf" fails although 9000 follows. 0 and
    // 70000 fall outside 1 to 65535, and "9000.5" is not a whole number.
    for (const V& bad : {V{"--debug"}, V{"a.pdf", "9000"}, V{"0"}, V{"70000"}, V{"9000.5"}})
        EXPECT_THROW(serve_port(bad), kv::ValueError) << bad.front();

    // Options and other file types are passed over, the ending is matched in any letter case, and
    // the first match is returned as it was typed.
    EXPECT_EQ(start_document(V{"--debug", "notes.txt", "B.PDF", "a.dxf"}), "B.PDF");
    // A bare ".pdf" has no name before the ending, so it is not taken for a drawing.
    EXPECT_EQ(start_document(V{"--debug", ".pdf"}), std::nullopt);
    EXPECT_EQ(start_document(V{"x.tiff"}), "x.tiff");
}

TEST(Startup, RunsInOrderAndTheUpdateStageFailsInABox) {
    auto n = std::make_shared<FakeNotifier>();
    std::vector<std::string> calls;
    StartHooks h = hooks(n, calls);
    EXPECT_EQ(run({"--serve", "9000"}, h), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"log", "recover", "serve 9000"}));
    calls.clear();
    // The job file is the argument after --finish-update, and neither the port nor --serve in
    // front disturbs that. This path skips recover.
    EXPECT_EQ(run({"9000", "--serve", "--finish-update", "job.json"}, h), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"log", "finish job.json 0.8.2"}));
    calls.clear();
    EXPECT_EQ(run({"a.pdf"}, h), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"log", "recover", "desktop"}));

    auto rec = std::make_shared<Recorder>();
    kv::applog::add_handler(rec);
    calls.clear();
    // With no job file the hook is not called: the failure ends in a box and exit code 1, not in
    // an exception.
    EXPECT_EQ(run({"--finish-update"}, h), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"log"}));
    ASSERT_EQ(n->boxes.size(), 1u);
    EXPECT_EQ(n->boxes[0], "更新没装上：缺少更新任务文件\n\n详细信息在 /data/Korvane/log.txt");

    h.desktop = [](const std::vector<std::string>&) -> int { throw kv::OsError("建不了收件箱"); };
    EXPECT_EQ(run({}, h), 1);
    EXPECT_EQ(n->boxes.back(), "程序启动失败：建不了收件箱\n\n详细信息在 /data/Korvane/log.txt");
    // A bad port is not turned into a box; the exception leaves run().
    EXPECT_THROW(run({"--serve", "--debug"}, h), kv::ValueError);
    kv::applog::remove_handler(rec);
    // Joined into one text because the checks ask only whether a line was logged, not where.
    std::string all;
    for (auto& l : rec->lines) all += l + "\n";
    EXPECT_NE(all.find("ERROR src.app: [更新] 换文件失败"), std::string::npos) << all;
    EXPECT_NE(all.find("ERROR src.app: 程序启动失败"), std::string::npos) << all;
}

TEST(Startup, SecondStageBoxesGoToItsNotifierWithTheirKind) {
    auto n = std::make_shared<FakeNotifier>();
    auto u = std::make_shared<KindNotifier>();
    std::vector<std::string> calls;
    StartHooks h = hooks(n, calls);
    h.update_notifier = u;
    // The hook speaks through the updater's global message function, so this works only if run()
    // has pointed that function at update_notifier before calling the hook.
    h.finish_update = [](const fs::path&, const std::string&) {
        kv::updater::message("还有 1 个Velqor窗口开着", kv::updater::BOX_WARNING);
        kv::updater::message("换回旧版本时也出了问题", kv::updater::BOX_ERROR);
        throw kv::ValueError("安装位置不对：/装/这里");
    };
    EXPECT_EQ(run({"--finish-update", "job.json"}, h), 1);
    // The function set during the run would outlive this test, so it is cleared here.
    kv::updater::set_message_fn(nullptr);
    // Both messages arrive in order with their kinds, then the thrown error follows as a box of
    // its own.
    EXPECT_EQ(u->boxes, (std::vector<std::string>{
                            "warning 还有 1 个Velqor窗口开着", "error 换回旧版本时也出了问题",
                            "error 更新没装上：安装位置不对：/装/这里\n\n详细信息在 /data/Korvane/log.txt"}));
    EXPECT_TRUE(n->boxes.empty());
}

TEST(Startup, AnInterruptedSwapIsRepairedBeforeAnythingElse) {
    auto n = std::make_shared<FakeNotifier>();
    std::vector<std::string> calls;
    StartHooks h = hooks(n, calls);
    // The hooks read these two flags by reference, so the loop below can change them for each case
    // without building new hooks.
    bool changed = true;
    bool again_fails = false;
    // The answer says whether files were changed; only then is a new start tried.
    h.repair_install = [&] {
        calls.push_back("repair");
        return changed;
    };
    // The call is recorded before it may throw, so a failed new start shows in the list too. This
    // fake returns when it succeeds, so the later stages run and are listed as well.
    h.start_again = [&](const std::vector<std::string>& a) {
        calls.push_back("again " + kv::text::join(a, " "));
        if (again_fails) throw kv::OsError("启动不了 /装/Velqor");
    };
    struct Case {
        std::vector<std::string> args;
        bool changed, again_fails;
        std::vector<std::string> calls;
    };
    // Each case gives the arguments, what the repair answers, whether the new start fails, and the
    // calls expected. "again " ends in a blank because joining no arguments gives an empty text.
    const std::vector<Case> cases = {
        {{"a.pdf"}, true, false, {"log", "repair", "again a.pdf", "recover", "desktop"}},
        {{"a.pdf"}, false, false, {"log", "repair", "recover", "desktop"}},
        {{"--serve"}, true, false, {"log", "repair", "again --serve", "recover", "serve 8765"}},
        // a failed new start is logged and the run goes on
        {{}, true, true, {"log", "repair", "again ", "recover", "desktop"}},
        // the second stage repairs its install folder itself, under the lock
        {{"--finish-update", "job.json"}, true, false, {"log", "finish job.json 0.8.2"}},
    };
    auto rec = std::make_shared<Recorder>();
    kv::applog::add_handler(rec);
    for (const Case& c : cases) {
        calls.clear();
        changed = c.changed;
        again_fails = c.again_fails;
        run(c.args, h);
        EXPECT_EQ(calls, c.calls) << kv::text::join(c.args, " ");
    }
    kv::updater::set_message_fn(nullptr);
    kv::applog::remove_handler(rec);
    std::string all;
    for (auto& l : rec->lines) all += l + "\n";
    EXPECT_NE(all.find("ERROR src.app: [更新] 补好程序文件后重新启动失败"), std::string::npos) << all;
}

TEST(Startup, DialogNotifierShowsEveryBoxAndWithoutADisplayOnlyLogs) {
    // A plain pointer to the host that the notifier takes over; it is read only while the notifier
    // is still in scope.
    kv::testing::FakeHost* shown = nullptr;
    int loads = 0;
    // The loader counts its runs: two boxes must share one loaded host.
    auto notifier = dialog_notifier([&] {
        ++loads;
        kv::platform::LoadedHost l;
        auto h = std::make_unique<kv::testing::FakeHost>();
        shown = h.get();
        l.host = std::move(h);
        return l;
    });
    auto rec = std::make_shared<Recorder>();
    kv::applog::add_handler(rec);
    notifier->warning("还有 1 个Velqor窗口开着");
    notifier->error("更新没装上：写不进去");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->calls, (std::vector<std::string>{"warning 还有 1 个Velqor窗口开着", "box 更新没装上：写不进去"}));
    EXPECT_EQ(loads, 1);

    int tries = 0;
    // A failed load is remembered as well. After two boxes tries is still 1, and both texts are
    // found in the log.
    auto headless = dialog_notifier([&] {
        ++tries;
        kv::platform::LoadedHost l;
        l.problem = kv::platform::HostProblem::NoDisplay;
        l.detail = "no DISPLAY";
        return l;
    });
    headless->error("更新没装上：安装位置不对");
    headless->warning("这次没装上");
    kv::applog::remove_handler(rec);
    EXPECT_EQ(tries, 1);
    std::string all;
    for (auto& l : rec->lines) all += l + "\n";
    // The line from the first notifier shows that a box is logged even when it could be shown.
    EXPECT_NE(all.find("WARNING src.app: 还有 1 个Velqor窗口开着\n"), std::string::npos) << all;
    EXPECT_NE(all.find("ERROR src.app: 更新没装上：安装位置不对\n"), std::string::npos) << all;
    EXPECT_NE(all.find("WARNING src.app: 这次没装上\n"), std::string::npos) << all;
}

TEST(Startup, StartDocumentFailureIsOnlyLogged) {
    Rig r;
    auto rec = std::make_shared<Recorder>();
    kv::applog::add_handler(rec);
    // A missing file gives false and one log line instead of an exception, and the api stays not
    // grown.
    EXPECT_FALSE(open_start_document(*r.api, (r.dir / "nope.pdf").string()));
    EXPECT_FALSE(r.api->grown());
    EXPECT_TRUE(open_start_document(*r.api, r.drawing().string()));
    EXPECT_TRUE(r.api->grown());
    kv::applog::remove_handler(rec);
    // One line in total, so the opening that succeeded logged nothing.
    ASSERT_EQ(rec->lines.size(), 1u);
    EXPECT_NE(rec->lines[0].find("打不开启动时带的图纸 " + (r.dir / "nope.pdf").string()), std::string::npos);
    EXPECT_EQ(r.call("hello")["state"]["file"], "零件.pdf");
}

namespace {

// Binds to port 0, which makes the system choose a free port, and reads the number back with
// getsockname. Closing the socket gives the port up so that the child can bind it.
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Runs the program as a child process with its error output going to a file, and ends it on
// destruction if it is still running.
struct Child {
    pid_t pid = -1;
    fs::path err;
    Child(const std::vector<std::string>& args, const fs::path& data, const fs::path& err_file,
          const fs::path& program = KV_VELQOR)
        : err(err_file) {
        // cargv holds pointers into these strings, so the list must be complete before they are
        // taken and must live until the spawn. env and cenv work the same way, and both pointer
        // lists end in null as posix_spawn requires.
        std::vector<std::string> argv = {program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        // The whole environment of the child: its data goes under the test's folder, and no
        // DISPLAY is passed on, whatever the test run itself has.
        std::vector<std::string> env = {"LOCALAPPDATA=" + data.string(), "PATH=/usr/bin:/bin"};
        std::vector<char*> cenv;
        for (auto& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Descriptor 2 goes to the file, emptied first, so text from an earlier run cannot satisfy
        // a search. Standard output is dropped.
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, cargv.data(), cenv.data());
        posix_spawn_file_actions_destroy(&fa);
    }
    // The exit status, or -1 when it has not ended within the time.
    int wait(int ms) {
        // Polls every 10 ms, so wait(20000) makes 2000 tries and wait(100) makes 10.
        for (int i = 0; i < ms / 10; ++i) {
            int st = 0;
            // With WNOHANG, waitpid returns 0 while the child still runs, and its pid once it has
            // ended.
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                // The child is reaped now and its number may be reused, so the destructor must not
                // signal it.
                pid = -1;
                // An end by signal gives 128, which cannot be mistaken for the exit status 1 that
                // the tests expect.
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    // Reads the whole file again every 20 ms until the text turns up; false means that the time
    // ran out.
    bool wait_for_text(const std::string& text, int ms) {
        for (int i = 0; i < ms / 20; ++i) {
            if (slurp(err).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    ~Child() {
        // After the signal it waits, so that neither a running server nor an unreaped process
        // outlasts the test.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace

TEST(Program, SecondServerOnTheSamePortExitsOne) {
    fs::path dir = temp_dir("program");
    int port = free_port();
    Child first({"--serve", std::to_string(port)}, dir / "data", dir / "first.err");
    // The second server may start only once this line is out; otherwise it could take the port
    // first and the roles would be swapped.
    ASSERT_TRUE(first.wait_for_text("开发版界面：http://127.0.0.1:" + std::to_string(port), 20000)) << slurp(first.err);
    Child second({"--serve", std::to_string(port)}, dir / "data", dir / "second.err");
    EXPECT_EQ(second.wait(20000), 1);
    EXPECT_NE(slurp(second.err).find("端口 " + std::to_string(port)), std::string::npos) << slurp(second.err);
    EXPECT_EQ(first.wait(100), -1);  // the first one serves on
}

TEST(Program, FinishUpdateWithoutJobFailsOnStandardError) {
    fs::path dir = temp_dir("program_update");
    Child c({"--finish-update"}, dir / "data", dir / "update.err");
    EXPECT_EQ(c.wait(20000), 1);
    std::string err = slurp(dir / "update.err");
    EXPECT_NE(err.find("INFO src.app: ---- 启动 Velqor 0.8.2"), std::string::npos) << err;
    EXPECT_NE(err.find("ERROR src.app: [更新] 换文件失败"), std::string::npos) << err;
    EXPECT_NE(err.find("更新没装上："), std::string::npos) << err;
}

TEST(Program, PackagedSecondStageLogsItsBoxOnce) {
    // an installed copy: the program with the packaged marker beside it, and no display
    fs::path dir = temp_dir("program_packaged");
    // The name contains Chinese characters, so the start is also tried from a path that is not
    // plain ASCII.
    fs::path app = dir / "装在这里" / "Velqor";
    fs::create_directories(app / "_internal");
    // The copy is needed because the marker must lie beside the program that runs, and the built
    // one has none.
    fs::copy_file(KV_VELQOR, app / "Velqor");
    { std::ofstream(app / "_internal" / "packaged"); }
    // The job file does not exist, so the update stage must fail.
    Child c({"--finish-update", (dir / "没有的任务.json").string()}, dir / "data", dir / "packaged.err",
            app / "Velqor");
    EXPECT_EQ(c.wait(20000), 1);
    std::string log = slurp(dir / "data" / "Korvane" / "log.txt");
    // Counts the places where the text occurs, moving on one byte after each hit.
    auto count = [&](const std::string& part) {
        int n = 0;
        for (auto at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
        return n;
    };
    // Without a display the box ends up in the log, and it must stand there once: the next check
    // makes sure that it was not also written to standard error and logged again from there.
    EXPECT_EQ(count("更新没装上："), 1) << log;
    EXPECT_EQ(count(" src.stderr: "), 0) << log;
    EXPECT_NE(log.find("ERROR src.app: 更新没装上："), std::string::npos) << log;
}
