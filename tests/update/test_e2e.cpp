// End to end: the test program installed as version 1.0.0 in a private folder updates itself
// to 1.1.0 from a loopback release, through the real second stage and restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "loopback.hpp"
#include "platform/os/spawn.hpp"
#include "updater/others.hpp"
#include "updater/zipwrite.hpp"
#include "util/text.hpp"

#ifndef KV_UPDATE_APP_A
#error "KV_UPDATE_APP_A and KV_UPDATE_APP_B name the two builds of the test program"
#endif

using namespace kv::updater;
namespace fs = std::filesystem;

namespace {

// The key pair is made on the first call and kept for the life of the test process, so the
// manifests that publish() signs match the public key that env() passes to the program.
// Initialising a local static is thread-safe in C++, which matters because the kill test builds
// its worlds on four threads at once.
const SigningKey& key() {
    static SigningKey k = SigningKey::generate();
    return k;
}

// A program folder: the program, the packaged shape.
void make_install(const fs::path& dir, const char* program) {
    // copy_file does not create missing folders, so the tree has to exist before the program is
    // copied into it.
    fs::create_directories(dir / "_internal" / "config");
    fs::copy_file(program, dir / "Velqor", fs::copy_options::overwrite_existing);
    ::chmod((dir / "Velqor").c_str(), 0755);
    kv::test::write_file(dir / "_internal" / "packaged", "");
    kv::test::write_file(dir / "_internal" / "config" / "update.json", "{\"mirrors\": []}");
    // The program's path is appended to the 5000 filler bytes, so the A and B trees hold different
    // data.bin contents. That is how a comparison of `_internal` can tell the two versions apart.
    kv::test::write_file(dir / "_internal" / "lib" / "data.bin", std::string(5000, 'd') + program);
}

// Describes a folder as sorted lines of relative path, mode, modification time in seconds and, for
// regular files, a SHA-256 of the content. Two trees compare equal when all of these agree; a copy
// with the right bytes but another time counts as different.
std::vector<std::string> tree_of(const fs::path& root) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        // lstat describes a symbolic link itself instead of the file it points to.
        struct stat st;
        ::lstat(e.path().c_str(), &st);
        std::string line = fs::relative(e.path(), root).generic_string() + " " + std::to_string(st.st_mode) + " " +
                           std::to_string(st.st_mtime);
        if (S_ISREG(st.st_mode)) line += " " + kv::test::sha256_hex(kv::test::read_file(e.path()));
        out.push_back(line);
    }
    // Directory iteration has no defined order, so unsorted lists of identical trees could differ.
    std::sort(out.begin(), out.end());
    return out;
}

// One private installation of build A with its data folder and its own release server. `root` must
// stay the first member: the paths below it are initialised from it in declaration order.
struct World {
    fs::path root = kv::test::temp_dir("e2e");
    fs::path a = root / "装在这里" / "Velqor";
    fs::path data = root / "data";
    fs::path b_tree = root / "B";
    kv::test::LoopbackServer srv;
    // Read again at every env() call, so a change here reaches the next program started and not
    // one already running.
    std::map<std::string, std::string> extra_env;

    // Adds a file that the package does not contain, so that tests can see whether an update
    // leaves foreign files in the install folder alone.
    World() {
        make_install(a, KV_UPDATE_APP_A);
        kv::test::write_file(a / "无关的文件.txt", "untouched");
        publish("1.1.0", KV_UPDATE_APP_B);
    }
    // Rebuilds the package tree, zips it and makes latest.txt name the new zip. The version is
    // just the label in the manifest: publish("1.2.0", KV_UPDATE_APP_B) offers 1.2.0, yet the
    // program inside still reports the version it was built with.
    void publish(const std::string& version, const char* program) {
        // Files of an earlier release would otherwise stay in the tree and end up in the new zip.
        fs::remove_all(b_tree);
        make_install(b_tree, program);
        fs::path zip = root / ("Velqor-" + version + ".zip");
        pack_update(b_tree, zip, 0);
        std::string bytes = kv::test::read_file(zip);
        // The manifest is made from the very bytes that are served below, so a test that wants a
        // mismatch has to replace one of the two replies afterwards.
        Manifest m = kv::test::manifest_for(version, zip.filename().string(), bytes);
        srv.set("/latest.txt", kv::test::Reply{200, sign_manifest(m, key()) + "\n"});
        srv.set("/" + m.file, kv::test::Reply{200, bytes});
    }
    // Builds the environment of a started program from that of the test process. The skip variable
    // is removed first, so a value set in the outer shell cannot turn the update off unnoticed.
    kv::platform::Env env() const {
        kv::platform::Env e = kv::platform::current_env();
        e.erase("KORVANE_SKIP_UPDATE");
        e["LOCALAPPDATA"] = data.string();
        e["KORVANE_UPDATE_URL"] = srv.base();
        e["KV_UPDATE_TEST_KEY"] = key().public_b64();
        e["KV_UPDATE_TEST_SHORT"] = "1";
        // Applied last, so a test's own entries win over the defaults, including putting
        // KORVANE_SKIP_UPDATE back.
        for (const auto& [k, v] : extra_env) e[k] = v;
        return e;
    }
    fs::path korvane() const { return data / "Korvane"; }
    std::string file(const char* name) const { return kv::test::read_file(korvane() / name); }
    // Runs A's program and waits for it to end.
    int run_a(const std::vector<std::string>& args) const {
        // Waits for the process started here, not for a second stage or a restarted program that
        // may follow it. Tests that depend on those poll the data folder with wait_for().
        int pid = kv::platform::spawn_detached(a / "Velqor", args, a, env());
        // Gives up after 600 tries of 0.1 s, about a minute, and then returns the pid even if the
        // process is still running.
        for (int i = 0; i < 600 && !kv::platform::wait_pid(pid, 0.1);) ++i;
        return pid;
    }
    // Waits until `text` appears in a file of the data folder.
    bool wait_for(const char* name, const std::string& text, double seconds = 30) const {
        // Text left by an earlier run satisfies the search at once, so a caller must look for
        // something that the earlier runs have not written, or empty the data folder first.
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (file(name).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    int count_in(const char* name, const std::string& text) const {
        std::string s = file(name);
        int n = 0;
        // The search resumes one character after each hit, so overlapping matches count
        // separately: "aa" occurs twice in "aaa".
        for (auto p = s.find(text); p != std::string::npos; p = s.find(text, p + 1)) ++n;
        return n;
    }
    // Looks at the top level of the install folder for names containing ".old-"; an empty result
    // means no replaced file or folder was left there.
    std::vector<std::string> backups() const {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(a))
            if (e.path().filename().string().find(".old-") != std::string::npos) out.push_back(e.path().filename());
        return out;
    }
};

}  // namespace

TEST(EndToEnd, OneVersionUpdatesIntoTheNext) {
    World w;
    // The drawing is not created. Its path is passed along so that the test can find it again
    // among the restarted program's arguments.
    fs::path drawing = w.root / "图纸.pdf";
    w.run_a({drawing.string()});
    std::string scripts = w.file("scripts.txt");
    EXPECT_NE(scripts.find("\"status\": \"downloading\", \"progress\": 0}"), std::string::npos);
    EXPECT_NE(scripts.find("\"status\": \"unpacking\""), std::string::npos);
    EXPECT_NE(scripts.find("\"status\": \"installing\"}"), std::string::npos);
    // The path is compared in canonical form because the temporary folder may be reached through a
    // symbolic link. It is an ASSERT since the checks below read the state after the restart.
    ASSERT_TRUE(w.wait_for("starts.txt", "1.1.0 exe=" + (fs::canonical(w.a) / "Velqor").string())) << w.file("log.txt");
    ASSERT_TRUE(w.wait_for("log.txt", "[更新] 已换成 1.1.0"));
    std::string log = w.file("log.txt");
    EXPECT_NE(log.find("[更新] 安装 1.1.0 到 " + fs::canonical(w.a).string()), std::string::npos) << log;
    std::string starts = w.file("starts.txt");
    // The restarted program must get the same drawing, working folder and release address as the
    // first one. `skip=` is empty after a successful swap, whereas the restart after a failed one
    // shows `skip=1`.
    EXPECT_NE(starts.find("1.1.0 exe=" + (fs::canonical(w.a) / "Velqor").string() + " cwd=" +
                          fs::canonical(w.a).string() + " skip= url=" + w.srv.base() + " args=[" + drawing.string() + "]"),
              std::string::npos)
        << starts;
    // the new program and _internal are B's (content, modes, times), the other file untouched
    EXPECT_EQ(tree_of(w.a / "_internal"), tree_of(w.b_tree / "_internal"));
    EXPECT_EQ(kv::test::read_file(w.a / "Velqor"), kv::test::read_file(w.b_tree / "Velqor"));
    EXPECT_EQ(kv::test::read_file(w.a / "无关的文件.txt"), "untouched");
    // a later start cleans up
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // This start runs the new version against the same 1.1.0 release, so no further update is due
    // and what remains to be seen is its clean-up of backups and staged files.
    w.run_a({});
    EXPECT_TRUE(w.backups().empty());
    EXPECT_TRUE(fs::is_empty(w.korvane() / "更新"));
    EXPECT_FALSE(fs::exists(w.korvane() / "更新失败.json"));
}

// Each case gets its own World, changes what the server offers before the first start, and then
// expects an unchanged install folder, no job for a second stage and no failure record.
TEST(EndToEnd, RefusedReleasesLeaveTheInstallAlone) {
    struct Case {
        const char* what;
        std::function<void(World&)> spoil;
        const char* shown;  // the error of "failed", or "" when nothing is shown
    };
    const std::vector<Case> cases = {
        {"tampered", [](World& w) {
             auto lt = w.srv.seen();
             (void)lt;
             std::string zip = kv::test::read_file(w.root / "Velqor-1.1.0.zip");
             // Flipping one bit keeps the length, so the size still agrees with the manifest and
             // the digest alone gives the change away.
             zip[zip.size() / 2] ^= 1;
             w.srv.set("/Velqor-1.1.0.zip", kv::test::Reply{200, zip});
         }, "文件大小或校验值和清单对不上"},
        {"truncated", [](World& w) {
             std::string zip = kv::test::read_file(w.root / "Velqor-1.1.0.zip");
             // Half the package is served with status 200 while the manifest still describes the
             // whole one.
             w.srv.set("/Velqor-1.1.0.zip", kv::test::Reply{200, zip.substr(0, zip.size() / 2)});
         }, "文件大小或校验值和清单对不上"},
        {"bad signature", [](World& w) {
             std::string zip = kv::test::read_file(w.root / "Velqor-1.1.0.zip");
             Manifest m = kv::test::manifest_for("1.1.0", "Velqor-1.1.0.zip", zip);
             std::string t = sign_manifest(m, key());
             // The replacement must differ from what is there: an 'A' becomes 'B' and any other
             // character becomes 'A'. Writing a fixed letter would leave the signature valid
             // whenever it already stood at that place.
             t[t.size() - 3] = t[t.size() - 3] == 'A' ? 'B' : 'A';
             w.srv.set("/latest.txt", kv::test::Reply{200, t});
         }, ""},
        {"same version", [](World& w) { w.publish("1.0.0", KV_UPDATE_APP_B); }, ""},
        {"zip slip", [](World& w) {
             fs::path zip = w.root / "evil.zip";
             {
                 // The inner scope destroys the writer before the archive is read back for the
                 // manifest.
                 ZipWriter z(zip, 0);
                 z.add_bytes("Velqor/Velqor", "x", 0100755);
                 // The two ".." steps leave the "Velqor" folder and then the folder being unpacked
                 // into. The entries around it have the shape of a normal package, so this path is
                 // what the refusal has to name.
                 z.add_bytes("Velqor/../../evil.txt", "evil");
                 z.add_folder("Velqor/_internal/");
                 z.finish();
             }
             std::string bytes = kv::test::read_file(zip);
             // The manifest is correctly made and signed for this zip, so the download passes its
             // checks and the refusal has to come from unpacking.
             Manifest m = kv::test::manifest_for("1.1.0", "evil.zip", bytes);
             w.srv.set("/latest.txt", kv::test::Reply{200, sign_manifest(m, key())});
             w.srv.set("/evil.zip", kv::test::Reply{200, bytes});
         }, "更新包里的路径不对：Velqor/../../evil.txt"},
    };
    for (const Case& c : cases) {
        World w;
        c.spoil(w);
        auto before = tree_of(w.a);
        w.run_a({});
        EXPECT_EQ(tree_of(w.a), before) << c.what;
        std::error_code ec;
        // A release refused before the swap is not recorded as a failed installation, so it does
        // not start a waiting period.
        EXPECT_FALSE(fs::exists(w.korvane() / "更新失败.json")) << c.what;
        bool job = false;
        // Searches the whole data folder, since the job file sits deep inside the staged program.
        // Iteration errors go to `ec` and end the loop instead of throwing.
        for (auto it = fs::recursive_directory_iterator(w.korvane(), ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            job = job || it->path().filename() == "更新任务.json";
        EXPECT_FALSE(job) << c.what;
        std::string scripts = w.file("scripts.txt");
        // A bad signature or a version that is not newer ends before the window is told anything,
        // so the script record must be empty. The other cases have already announced a download
        // and must show their error.
        if (*c.shown) EXPECT_NE(scripts.find(std::string("\"status\": \"failed\", \"error\": \"") + c.shown), std::string::npos) << c.what << scripts;
        else EXPECT_EQ(scripts, "") << c.what;
        EXPECT_FALSE(fs::exists(w.root / "evil.txt"));
        // the lock is free: a clean-up runs
        kv::test::write_file(w.korvane() / "更新" / "stale.part", "x");
        // With the skip variable set, this start does not try the update again, so the
        // disappearance of stale.part comes from its clean-up alone.
        w.extra_env["KORVANE_SKIP_UPDATE"] = "1";
        w.run_a({});
        EXPECT_FALSE(fs::exists(w.korvane() / "更新" / "stale.part")) << c.what;
    }
}

// Under both plans every attempt of the second stage fails. The old files must be back exactly as
// they were, the old version restarted, and the release held back for an hour.
TEST(EndToEnd, PersistentFaultsRestartTheOldVersion) {
    for (const char* plan : {"rename", "copy-half"}) {
        World w;
        w.extra_env["KV_UPDATE_TEST_FAULTS"] = plan;
        auto before = tree_of(w.a);
        w.run_a({});
        // `skip=1` tells the restarted program from the first start, which logged the release
        // server's address and an empty skip. Without that setting the old version would go
        // straight into the same update again.
        ASSERT_TRUE(w.wait_for("starts.txt", "1.0.0 exe=" + (fs::canonical(w.a) / "Velqor").string() +
                                                 " cwd=" + fs::canonical(w.a).string() +
                                                 " skip=1 url=http://127.0.0.1:9/"))
            << plan << w.file("log.txt");
        std::string log = w.file("log.txt");
        for (int n = 1; n <= 5; ++n)
            EXPECT_NE(log.find("[更新] 第 " + std::to_string(n) + " 次换文件失败："), std::string::npos) << plan << n;
        std::string rec = w.file("更新失败.json");
        // The wait is in seconds: 3600 is the one hour named in the message box and the 60 minutes
        // in the log of the next start.
        EXPECT_NE(rec.find("\"count\": 1, \"wait\": 3600"), std::string::npos) << rec;
        EXPECT_NE(w.file("boxes.txt").find("先继续用旧版本，1 小时后再自动试。"), std::string::npos) << plan;
        EXPECT_EQ(tree_of(w.a), before) << plan;
        EXPECT_TRUE(w.backups().empty()) << plan;
        // the next start is held back
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // With the test plan removed, nothing but the recorded failure can hold the next update
        // back.
        w.extra_env.erase("KV_UPDATE_TEST_FAULTS");
        int hits = w.srv.hits("/Velqor-1.1.0.zip");
        w.run_a({});
        log = w.file("log.txt");
        // Both numbers are accepted because the result depends on the time passed since the record
        // was written and on rounding to whole minutes.
        EXPECT_TRUE(log.find("[更新] 1.1.0 上次没装上，60 分钟后再试") != std::string::npos ||
                    log.find("[更新] 1.1.0 上次没装上，61 分钟后再试") != std::string::npos)
            << log;
        EXPECT_EQ(w.srv.hits("/Velqor-1.1.0.zip"), hits);
        // The failure record belongs to 1.1.0, so offering 1.2.0 must go through although the hour
        // has not passed.
        if (std::string(plan) == "rename") {
            // a newer release is not held back
            w.publish("1.2.0", KV_UPDATE_APP_B);
            w.run_a({});
            EXPECT_TRUE(w.wait_for("log.txt", "[更新] 已换成 1.1.0"));  // the B build reports its own version
        }
    }
}

TEST(EndToEnd, OneFaultStillInstallsAndAFailedRollbackSaysSo) {
    {
        World w;
        // One attempt fails and a later attempt of the same update succeeds, so the log holds
        // exactly one failure line and the new version.
        w.extra_env["KV_UPDATE_TEST_FAULTS"] = "once";
        w.run_a({});
        EXPECT_TRUE(w.wait_for("log.txt", "[更新] 已换成 1.1.0")) << w.file("log.txt");
        EXPECT_EQ(w.count_in("log.txt", "次换文件失败"), 1);
    }
    {
        World w;
        // Here the swap fails and putting the old file back fails as well. The log must name the
        // file that could not be restored, and the user gets a message box about it.
        w.extra_env["KV_UPDATE_TEST_FAULTS"] = "rollback";
        w.run_a({});
        EXPECT_TRUE(w.wait_for("boxes.txt", "（已有的工程记录不会丢失）。")) << w.file("log.txt");
        EXPECT_NE(w.file("log.txt").find("改不回 Velqor"), std::string::npos);
        EXPECT_EQ(w.file("boxes.txt").substr(0, 3), "16 ");
    }
}

TEST(EndToEnd, OtherProcessesAndLockHolders) {
    World w;
    // a second program of the folder keeps running
    auto env = w.env();
    // Set in a copy of the environment and not in extra_env, so this instance stays out of the
    // update while the run_a() below still attempts it.
    env["KORVANE_SKIP_UPDATE"] = "1";
    env["KV_UPDATE_TEST_STAY"] = "20";
    int other = kv::platform::spawn_detached(w.a / "Velqor", {}, w.a, env);
    // The second instance must be up before the updater looks for other processes, otherwise the
    // update could go ahead.
    ASSERT_TRUE(w.wait_for("starts.txt", "skip=1"));
    w.run_a({});
    EXPECT_NE(w.file("log.txt").find("[更新] 这个安装位置还有别的进程在跑（[" + std::to_string(other) + "]），这次不更新"),
              std::string::npos)
        << w.file("log.txt");
    ::kill(other, SIGKILL);
    // Waits for the killed process to be gone, so that the following starts are stopped by the
    // lock and not by this instance.
    kv::platform::wait_pid(other, 5);

    // another process holds the update lock; killing it frees the lock
    int ready[2];
    // The child writes one byte after flock() has returned and the parent blocks on reading it, so
    // the lock is certainly held before the program is started.
    ASSERT_EQ(::pipe(ready), 0);
    // Built before the fork, so the child has nothing left to do but system calls.
    std::string lock_file = (w.korvane() / "Korvane-Update.lock").string();
    pid_t holder = ::fork();
    if (holder == 0) {
        // A flock lock belongs to the open file, so the kernel drops it when SIGKILL closes the
        // child's descriptor; the child needs no clean-up code.
        int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ::flock(fd, LOCK_EX);
        (void)!::write(ready[1], "y", 1);
        ::pause();
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    w.run_a({});
    EXPECT_NE(w.file("log.txt").find("[更新] 这台电脑上别的窗口正在更新，这次不更新"), std::string::npos);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    w.run_a({});
    EXPECT_TRUE(w.wait_for("log.txt", "[更新] 已换成 1.1.0"));
}

namespace {

// Puts a fresh install of 1.0.0 and an empty data folder in place for the next round.
void fresh_install(World& w) {
    std::error_code ec;
    fs::remove_all(w.a, ec);
    // Empties the log, the start and kill records and any failure record. wait_for() and
    // count_in() would otherwise find lines of the previous round. The server and the package tree
    // stay as they are.
    fs::remove_all(w.data, ec);
    make_install(w.a, KV_UPDATE_APP_A);
    kv::test::write_file(w.a / "无关的文件.txt", "untouched");
}

// The program and _internal of the install: its version when they are one whole version
// (equal to the tree of 1.0.0 `a` or of 1.1.0 in the package), else "mixed".
std::string whole_version(const World& w, const std::vector<std::string>& a_internal, const std::string& a_program) {
    // Both parts must belong to the same version: A's program beside B's `_internal` is "mixed",
    // and so is a half-copied file, because contents, modes and times are compared.
    std::string program = kv::test::read_file(w.a / "Velqor");
    auto internal = tree_of(w.a / "_internal");
    if (program == a_program && internal == a_internal) return "1.0.0";
    if (program == kv::test::read_file(w.b_tree / "Velqor") && internal == tree_of(w.b_tree / "_internal"))
        return "1.1.0";
    return "mixed";
}

// Takes the text before the first space of the last non-empty line, so "1.1.0 exe=..." gives
// "1.1.0"; with no start recorded the result is empty.
std::string last_start(const World& w) {
    auto lines = kv::text::split(w.file("starts.txt"), "\n");
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines.empty() ? "" : lines.back().substr(0, lines.back().find(' '));
}

// One round: the second stage of an update of a fresh 1.0.0 ends with SIGKILL at `at`; the
// install is started again (without an update), then once more with the update. Answers the
// version the first start after the kill ran as, and whether that start completed the swap
// and ran anew.
std::pair<std::string, bool> killed_round(World& w, const std::string& at) {
    fresh_install(w);
    // Taken from this round's install before anything runs: the lines contain modification times,
    // so a snapshot of another round's install would not match.
    auto a_internal = tree_of(w.a / "_internal");
    std::string a_program = kv::test::read_file(w.a / "Velqor");
    // Assigning the whole map also removes the skip variable that the previous round left in it.
    w.extra_env = {{"KV_UPDATE_TEST_KILL_AT", at}};
    w.run_a({});
    // Waiting for the line break ensures that the pid is written completely before atoi reads it.
    EXPECT_TRUE(w.wait_for("kills.txt", "\n", 60)) << at << w.file("log.txt");
    int stage = std::atoi(w.file("kills.txt").c_str());
    EXPECT_TRUE(kv::platform::wait_pid(stage, 30)) << at;

    // Without an update, the files after this start show what the start itself repaired and not
    // what a fresh installation replaced.
    w.extra_env = {{"KORVANE_SKIP_UPDATE", "1"}};
    int starts = w.count_in("starts.txt", " exe=");
    w.run_a({});
    // One more start line is expected even in rounds where the log reports that the program
    // completed its files and started anew.
    EXPECT_EQ(w.count_in("starts.txt", " exe="), starts + 1) << "killed at " << at << "\n" << w.file("log.txt");
    std::string started = last_start(w);
    bool repaired = w.file("log.txt").find("[更新] 程序文件已补好，重新启动") != std::string::npos;
    std::string files = whole_version(w, a_internal, a_program);
    // The version reported must be the version on disk. "mixed" equals no version, so a
    // half-finished swap fails here.
    EXPECT_EQ(files, started) << "killed at " << at << "\n" << w.file("log.txt");

    // the next update goes through (when it started as 1.1.0 there is nothing newer)
    w.extra_env.clear();
    w.run_a({});
    EXPECT_TRUE(w.wait_for("starts.txt", "1.1.0 exe=")) << at << w.file("log.txt");
    // the second stage and the program it started have ended
    fs::path staged = w.korvane() / "更新" / "1.1.0" / "程序" / "Velqor";
    // Waits up to 600 times 50 ms, about 30 s, until no process runs from the install or the
    // staged folder. The clean-up start below and the deletion in the next round need both to be
    // out of use.
    for (int i = 0;
         i < 600 && !(kv::updater::other_instances(w.a).empty() && kv::updater::other_instances(staged).empty()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    w.extra_env = {{"KORVANE_SKIP_UPDATE", "1"}};
    w.run_a({});
    EXPECT_EQ(whole_version(w, a_internal, a_program), "1.1.0") << at << w.file("log.txt");
    std::vector<std::string> left;
    // Listing the whole folder also reveals leftovers that backups() would not match; exactly the
    // program, `_internal` and the foreign file may remain.
    for (auto& e : fs::directory_iterator(w.a)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Velqor", "_internal", "无关的文件.txt"})) << at;
    return {started, repaired};
}

}  // namespace

// The second stage is killed with SIGKILL before each of its file operations in the install
// folder and halfway through each file it copies there; every start after it runs as 1.0.0 or
// as 1.1.0 with exactly that version's files, and the next update still works.
TEST(EndToEnd, KilledAnywhereInTheSwapTheInstallStartsWhole) {
    std::vector<std::string> points;
    {
        World w;
        fresh_install(w);
        w.extra_env = {{"KV_UPDATE_TEST_KILL_AT", "-1"}};  // only lists the operations
        w.run_a({});
        ASSERT_TRUE(w.wait_for("log.txt", "[更新] 已换成 1.1.0")) << w.file("log.txt");
        for (const std::string& line : kv::text::split(w.file("ops.txt"), "\n")) {
            if (line.empty()) continue;
            std::string n = line.substr(0, line.find(' '));
            points.push_back(n);
            // An operation line "7 copy ..." gives two points: "7" stops before the operation and
            // "7.5" halfway through the file. Other operations give just the first.
            if (line.find(" copy ") != std::string::npos) points.push_back(n + ".5");
        }
    }
    // An empty or very short list would let the rounds below pass without testing much.
    ASSERT_GE(points.size(), 30u);
    std::map<std::string, int> started;
    int repaired = 0;
    std::mutex mu;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            // Each worker has its own folders and server, since a round deletes the install and
            // the data folder.
            World w;
            // The atomic increment hands each index to one worker, and a worker stops when the
            // index passes the end.
            for (std::size_t i; (i = next++) < points.size();) {
                auto [v, again] = killed_round(w, points[i]);
                // Taken after the round has finished, so the rounds run in parallel and just the
                // shared tallies are guarded.
                std::lock_guard g(mu);
                ++started[v];
                repaired += again;
            }
        });
    for (auto& t : workers) t.join();
    // kills before the switch start the old version, kills after it the new one
    EXPECT_GT(started["1.0.0"], 0);
    EXPECT_GT(started["1.1.0"], 0);
    // If the sum falls short, some round started as neither version, for example with no start
    // recorded at all.
    EXPECT_EQ(started["1.0.0"] + started["1.1.0"], static_cast<int>(points.size()));
    // kills between the journal and its removal leave a switch that the next start completes
    EXPECT_GT(repaired, 0);
}
