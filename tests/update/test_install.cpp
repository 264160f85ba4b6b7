// The second stage and what it builds on: quoting, the failure record, the update lock, other
// processes, the file swap under injected faults, finish_update and the clean-up.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include "loopback.hpp"
#include "platform/os/fileops.hpp"
#include "platform/os/spawn.hpp"
#include "platform/os/update_lock.hpp"
#include "project/project.hpp"
#include "updater/cleanup.hpp"
#include "updater/cooldown.hpp"
#include "updater/download_internal.hpp"
#include "updater/folders.hpp"
#include "updater/handover.hpp"
#include "updater/install.hpp"
#include "updater/others.hpp"
#include "updater/swap.hpp"
#include "util/jsonio.hpp"
#include "util/text.hpp"

using namespace kv::updater;
namespace fs = std::filesystem;
using kv::platform::ProcEntry;

namespace {

// A fingerprint of a tree: names, kinds, modes, sizes, contents.
std::vector<std::string> tree_of(const fs::path& root) {
    std::vector<std::string> out;
    // A missing root gives an empty list and no error, so two missing trees compare equal; a test
    // that needs the folder to be there has to check that some other way.
    if (!fs::exists(root)) return out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        // lstat describes a symbolic link itself and not what it points to. st_mode carries both
        // the kind of entry and its permission bits, so a file whose mode changed shows up as a
        // difference. Times are left out, which lets a copy made later compare equal to its
        // source.
        struct stat st;
        ::lstat(e.path().c_str(), &st);
        std::string line = fs::relative(e.path(), root).generic_string() + " " + std::to_string(st.st_mode);
        // Only regular files are hashed; a folder or link is known by its path and mode alone. A
        // change of size shows through the hash.
        if (S_ISREG(st.st_mode)) line += " " + kv::test::sha256_hex(kv::test::read_file(e.path()));
        out.push_back(line);
    }
    // Directory iteration has no fixed order, so the lines are sorted before two trees are
    // compared as vectors.
    std::sort(out.begin(), out.end());
    return out;
}

// File operations that fail at the n-th call (counting every operation that changes or
// flushes something), or end the process there (in a forked child), or always fail renames.
struct FaultOps : kv::platform::FileOps {
    int fail_at = 0;                 // 1-based call number to fail; 0: none
    int kill_at = 0;                 // 1-based call number at which the process ends at once
    bool renames_fail = false;       // every rename fails
    bool renames_back_fail = false;  // renames from a backup name fail
    bool moves_fail_after_fault = false;  // after the failure at fail_at, every rename and exchange fails
    bool faulted = false;
    int calls = 0;
    std::vector<std::string> log;
    // Every override goes through here before the real operation. The call is counted and logged
    // first, so the one that fails or ends the process is in the log but has not touched the disk.
    // Log entry i is call i + 1, which is why tests add 1 to a position from step_of before using
    // it as fail_at or kill_at.
    void hit(const std::string& what) {
        ++calls;
        log.push_back(what);
        // _exit runs no destructors or exit handlers, so nothing gets a chance to tidy up: calls 1
        // to kill_at - 1 are on disk and the rest are not.
        if (calls == kill_at) ::_exit(9);
        // The match is exact, so the fault strikes once. The roll-back and any later attempt run
        // on with higher call numbers and succeed unless another switch is set.
        if (calls == fail_at) {
            faulted = true;
            kv::throw_os_error("注入的失败 " + what, EACCES);
        }
    }
    // Shared by rename and exchange, the two operations that change live names. The call at
    // fail_at already throws inside hit with EACCES; the ones after it come through here and throw
    // EBUSY, which makes a roll-back fail as well.
    void move(const std::string& what) {
        hit(what);
        if (moves_fail_after_fault && faulted) kv::throw_os_error("被占用 " + what, EBUSY);
    }
    void rename(const fs::path& a, const fs::path& b) override {
        move("rename " + a.filename().string());
        // Names ending in .tmp are let through, so a file written aside and renamed into place, as
        // the swap journal is, still works while the program files are stuck. A name such as
        // Velqor.new-20260101000000 has the extension .new-20260101000000 and does fail.
        if (renames_fail && a.extension() != ".tmp") kv::throw_os_error("被占用 " + a.filename().string(), EBUSY);
        // Looks at the source name, so making a backup still works and moving one back does not.
        if (renames_back_fail && a.filename().string().find(".old-") != std::string::npos)
            kv::throw_os_error("被占用 " + a.filename().string(), EBUSY);
        // The qualified call runs the real operation of the base class; without the qualifier this
        // would call itself without end.
        FileOps::rename(a, b);
    }
    void exchange(const fs::path& a, const fs::path& b) override {
        move("exchange " + a.filename().string());
        FileOps::exchange(a, b);
    }
    void link(const fs::path& a, const fs::path& b) override {
        hit("link " + a.filename().string());
        FileOps::link(a, b);
    }
    bool remove(const fs::path& p) override {
        hit("remove " + p.filename().string());
        return FileOps::remove(p);
    }
    void copy_file(const fs::path& a, const fs::path& b) override {
        hit("copy " + a.filename().string());
        FileOps::copy_file(a, b);
    }
    void write_file(const fs::path& p, std::string_view bytes) override {
        hit("write " + p.filename().string());
        FileOps::write_file(p, bytes);
    }
    void fsync_file(const fs::path& p) override {
        hit("fsync " + p.filename().string());
        FileOps::fsync_file(p);
    }
    void fsync_dir(const fs::path& p) override {
        hit("fsyncdir " + p.filename().string());
        FileOps::fsync_dir(p);
    }
    void make_dir(const fs::path& p, unsigned mode) override {
        hit("mkdir " + p.filename().string());
        FileOps::make_dir(p, mode);
    }
    void copy_attributes(const fs::path& a, const fs::path& b) override {
        hit("attrs " + a.filename().string());
        FileOps::copy_attributes(a, b);
    }
    void remove_tree(const fs::path& p) override {
        hit("rmtree " + p.filename().string());
        FileOps::remove_tree(p);
    }
};

// The position of the first step that begins with `prefix` (the steps' size when none does).
std::size_t step_of(const std::vector<std::string>& steps, const std::string& prefix) {
    // rfind with position 0 tests whether the step starts with the prefix. Prefixes are needed
    // because the names of new copies and backups end in a stamp that differs from run to run.
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (steps[i].rfind(prefix, 0) == 0) return i;
    // ADD_FAILURE marks the test as failed but lets it go on, so callers may go on with a position
    // one past the last step and must not index with it.
    ADD_FAILURE() << "no step " << prefix;
    return steps.size();
}

// One recorded start in place of a real process. An env without a value means the start was asked
// for without an environment of its own; the tests use that to tell a normal restart from one
// after a failed update.
struct Started {
    fs::path exe;
    std::vector<std::string> argv;
    fs::path cwd;
    std::optional<kv::platform::Env> env;
};

// Quiet pauses, recorded starts and boxes; everything restored at the end.
struct Fakes {
    std::vector<Started> started;
    std::vector<std::pair<std::string, int>> boxes;
    std::vector<double> pauses;
    // The hooks set here are global and capture this, so the object has to stay where it is and
    // outlive every call that may start, pause or show a box. Each test creates it first, which
    // makes it the last to be destroyed.
    Fakes() {
        kv::updater::detail::set_sleep_for_tests([](double) {});
        kv::updater::detail::set_install_sleep_for_tests([this](double s) { pauses.push_back(s); });
        // A lock held elsewhere is given up on after 0.2 seconds, so the test with a busy lock
        // ends quickly.
        kv::updater::detail::set_install_lock_wait_for_tests(0.2);
        kv::updater::detail::set_start_for_tests(
            [this](const fs::path& exe, const std::vector<std::string>& argv, const fs::path& cwd,
                   const std::optional<kv::platform::Env>& env) { started.push_back({exe, argv, cwd, env}); });
        // Boxes are recorded as text and flags. The check inside ties the order of events to the
        // started list, so a test that calls finish_update twice has to clear that list in
        // between.
        set_message_fn([this](const std::string& t, int f) {
            // the box comes before any restart
            EXPECT_TRUE(started.empty());
            boxes.emplace_back(t, f);
        });
        // The failure record is a file that outlives a test; one left behind would raise the
        // counts and waits the next test expects.
        fs::remove(failure_file());
    }
    // Also puts back the real file operations, so a test may end, or leave early on a failed
    // ASSERT, with a FaultOps still installed.
    ~Fakes() {
        kv::updater::detail::set_sleep_for_tests(nullptr);
        kv::updater::detail::set_install_sleep_for_tests(nullptr);
        kv::updater::detail::set_install_lock_wait_for_tests(-1);
        kv::updater::detail::set_start_for_tests(nullptr);
        set_message_fn(nullptr);
        kv::platform::set_file_ops(nullptr);
    }
};

// An install folder A (1.0.0, with one unrelated file) and a staged B (1.1.0).
struct Swap {
    // Members are initialised in the order they are declared, so root has to stand above target,
    // staged and a_tree, which are built from it.
    fs::path root = kv::test::temp_dir("swap");
    fs::path target = root / "A";
    fs::path staged = root / "更新" / "1.1.0" / "程序" / "Velqor";
    Swap() {
        kv::test::make_program_tree(target, "1.0.0");
        kv::test::write_file(target / "用户的文件.txt", "keep");
        kv::test::make_program_tree(staged, "1.1.0");
    }
    // Writes the job file into the staged folder and returns its path. A non-empty extra replaces
    // the whole text, not just a part, which lets a test hand in a broken job or one with another
    // target. The drawing path in the default job is what the restarted program should receive as
    // its argument.
    fs::path job(const std::string& extra = "") {
        fs::path j = staged / JOB_FILE;
        std::string text = job_text(target, 999999999, {"/图纸/轴.pdf"}, "1.1.0");
        if (!extra.empty()) text = extra;
        kv::test::write_file(j, text);
        return j;
    }
    // Gives bare names in no fixed order. The program and _internal each leave a backup of their
    // own, so one completed swap of a fresh folder gives two.
    std::vector<fs::path> backups() const {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(target))
            if (e.path().filename().string().find(".old-") != std::string::npos) out.push_back(e.path().filename());
        return out;
    }
    // Sorted by bytes, which is the order the expected lists use: "Velqor" (V is 0x56), then
    // "_internal" (0x5F), then the names that start with a Chinese character (0xE0 and up).
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(target)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Which version the live program and the live _internal are: 'A', 'B', or '?' (neither).
    char program() const {
        // Compares contents with the kept copy of A and with the staged B, so a half-written
        // program gives '?'. keep_a has to have run before a test can count on the answer 'A'.
        std::string t = kv::test::read_file(target / "Velqor");
        return t == kv::test::read_file(a_tree / "Velqor")   ? 'A'
               : t == kv::test::read_file(staged / "Velqor") ? 'B'
                                                             : '?';
    }
    char internal() const {
        // The whole tree is compared, modes included, so one missing or extra file under _internal
        // is enough for '?'.
        auto t = tree_of(target / "_internal");
        return t == tree_of(a_tree / "_internal") ? 'A' : t == tree_of(staged / "_internal") ? 'B' : '?';
    }
    fs::path a_tree = root / "A-copy";
    // Has to run before any swap, since it copies whatever is live at that moment. The copy lies
    // beside the install folder, so it does not show up in tree_of(target) or entries().
    void keep_a() { fs::copy(target, a_tree, fs::copy_options::recursive); }
};

// The file operations of an undisturbed swap of a fresh A to B, in order.
std::vector<std::string> swap_steps() {
    // Works on a folder of its own, so the caller's Swap stays untouched. Tests look up a step
    // here and then fail or kill the same step in another fresh Swap, which relies on both runs
    // taking the same steps in the same order.
    Swap s;
    auto ops = std::make_shared<FaultOps>();
    kv::platform::set_file_ops(ops);
    replace_app(s.staged, s.target);
    // Resets to the real operations, not to what was installed before, so a caller has to install
    // its own FaultOps after this call.
    kv::platform::set_file_ops(nullptr);
    return ops->log;
}

// Runs `fn` in a child process whose file operations end it at operation `kill_at` (0: never);
// true when the child ran to its end.
bool run_killed_at(int kill_at, const std::function<void()>& fn) {
    // The child has its own copy of memory but shares the disk. What fn does to files stays, while
    // its log lines, hooks and changed variables are lost to the parent, so tests judge the
    // outcome from the files.
    pid_t child = ::fork();
    if (child == 0) {
        // Installed after the fork, so the parent goes on with its own file operations.
        auto ops = std::make_shared<FaultOps>();
        ops->kill_at = kill_at;
        kv::platform::set_file_ops(ops);
        // An exception must not leave the child, or a second copy of the test run would carry on
        // from here. The exit codes are 9 for a kill, 3 for an exception and 0 for the end; the
        // parent takes anything but 0 as not finished.
        try {
            fn();
        } catch (...) { ::_exit(3); }
        ::_exit(0);
    }
    int st = 0;
    ::waitpid(child, &st, 0);
    // WIFEXITED comes first because the exit status means something only for a process that ended
    // by exiting, not by a signal.
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace

// The install folder of an executable: the folder above "_internal" only when that folder
// holds the program itself as a regular file.
TEST(ProgramDir, FolderAboveTheInternalFolderOnlyBesideTheProgram) {
    const fs::path root = kv::test::temp_dir("progdir");
    struct Case {
        const char* what;
        const char* exe;       // relative to the case's folder
        const char* program;   // what stands at "Velqor" beside "_internal": "file", "folder" or none
        const char* want;      // relative to the case's folder
    } cases[] = {
        {"the program itself", "Velqor", "file", "."},
        {"helper beside the program", "_internal/helper", "file", "."},
        {"no program beside", "_internal/helper", nullptr, "_internal"},
        {"a folder named like the program", "_internal/helper", "folder", "_internal"},
        {"another case", "_Internal/helper", "file", "_Internal"},
        {"deeper down", "_internal/bin/helper", "file", "_internal/bin"},
    };
    // Each case gets a folder named by its position. The link check at the end uses folder "1",
    // the second case, so a case inserted before it would change what the link points to.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path d = root / std::to_string(n++);
        const fs::path exe = d / c.exe;
        kv::test::write_file(exe, "#!/bin/sh\n", 0755);
        // In the first case this writes the same file a second time, since the executable is the
        // program itself.
        if (c.program && std::string(c.program) == "file") kv::test::write_file(d / APP_EXE, "#!/bin/sh\n", 0755);
        if (c.program && std::string(c.program) == "folder") fs::create_directories(d / APP_EXE);
        // The wanted path is normalised the same way as the result, so "." becomes the case's
        // folder and a temporary folder reached through a link still compares equal.
        EXPECT_EQ(program_dir(exe), fs::weakly_canonical(d / c.want));
    }
    // a link to the helper counts where the helper really is
    const fs::path link = root / "link";
    fs::create_symlink(root / "1" / "_internal" / "helper", link);
    EXPECT_EQ(program_dir(link), fs::weakly_canonical(root / "1"));
}

TEST(Quoting, CommandLineToArgvRules) {
    struct Case {
        std::vector<std::string> args;
        const char* want;
    };
    for (const Case& c : std::vector<Case>{
             {{"C:\\Program Files\\Velqor.exe", "--finish-update", "C:\\更新\\任务.json"},
              "\"C:\\Program Files\\Velqor.exe\" --finish-update C:\\更新\\任务.json"},
             {{""}, "\"\""},
             {{"a b\\"}, "\"a b\\\\\""},
             {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
             {{"back\\\\\"q"}, "\"back\\\\\\\\\\\"q\""},
             {{"no\\slash\\"}, "no\\slash\\"},
             {{"tab\there"}, "\"tab\there\""},
         })
        EXPECT_EQ(kv::platform::windows_command_line(c.args), c.want);
}

TEST(Cooldown, RecordCountsAndWaits) {
    Fakes fakes;
    // No record, so nothing to wait for.
    EXPECT_EQ(cooldown_left("1.1.0", 1000), 0);
    std::vector<double> waits;
    // Each failure of the same version doubles the wait from 3600 seconds up to a cap of one day:
    // the fifth gives 3600 * 16 = 57600, the sixth would give 115200 and is cut to 86400.
    for (int i = 0; i < 7; ++i) waits.push_back(record_failure("1.1.0", "换不了", 1767225600.25));
    EXPECT_EQ(waits, (std::vector<double>{3600, 7200, 14400, 28800, 57600, 86400, 86400}));
    // Compared as exact text, which fixes the key order, the spacing, the unescaped Chinese and
    // whole numbers written without a fraction.
    EXPECT_EQ(kv::test::read_file(failure_file()),
              R"({"version": "1.1.0", "time": 1767225600.25, "count": 7, "wait": 86400, "reason": "换不了"})");
    // 400 of the 86400 seconds have passed.
    EXPECT_DOUBLE_EQ(cooldown_left("1.1.0", 1767225600.25 + 400), 86000);
    // The time left is wait minus elapsed with no upper limit, so an elapsed time of -3600 gives
    // 86400 + 3600.
    EXPECT_DOUBLE_EQ(cooldown_left("1.1.0", 1767225600.25 - 3600), 90000);  // clock set back
    // The record holds one version back; another version is free to be tried at once.
    EXPECT_EQ(cooldown_left("1.2.0", 1767225600.25), 0);
    // Another version starts again at count 1 and replaces the old record. The reason is cut to
    // 500 characters, so the character after the 600 x is gone.
    EXPECT_EQ(record_failure("1.2.0", std::string(600, 'x') + "再"), 3600);
    auto rec = read_failure();
    ASSERT_TRUE(rec);
    EXPECT_EQ((*rec)["reason"].get<std::string>(), std::string(500, 'x'));
    std::string long_cn;
    for (int i = 0; i < 501; ++i) long_cn += "换";
    record_failure("1.3.0", long_cn);
    // The cut counts characters and not bytes: 500 of these take 3 bytes each in UTF-8, which
    // makes 1500, and none is split.
    EXPECT_EQ(read_failure()->at("reason").get<std::string>(), long_cn.substr(0, 1500));
    clear_failure();
    // Clearing when there is no record is allowed.
    clear_failure();
    EXPECT_FALSE(read_failure());
}

// Shows which damage makes a record count for nothing and which parts can be bad by themselves.
// The next wait depends on version and count, the time left on time and wait as well, so the two
// results can differ for one record.
TEST(Cooldown, OddRecords) {
    Fakes fakes;
    struct Case {
        std::string text;
        double next_wait;  // of the next failure of 1.1.0
        double left;       // cooldown_left at time 100
    };
    // True counts as 1, so the next failure is the second and waits 7200. A text, a fraction or
    // null as count voids the whole record. Count -1 makes the next one number 0 and halves the
    // wait to 1800, and the largest 64-bit count gives the cap without overflowing. A missing time
    // or a wait of "x" costs just the time left, while "3600" is read as a number. A byte order
    // mark, a list or a version that is a number matches nothing.
    const std::vector<Case> cases = {
        {R"({"version": "1.1.0", "time": 0, "count": true, "wait": 3600})", 7200, 3500},
        {R"({"version": "1.1.0", "time": 0, "count": "3", "wait": 3600})", 3600, 0},
        {R"({"version": "1.1.0", "time": 0, "count": 3.0, "wait": 3600})", 3600, 0},
        {R"({"version": "1.1.0", "time": 0, "count": null, "wait": 3600})", 3600, 0},
        {R"({"version": "1.1.0", "time": 0, "count": 0, "wait": 3600})", 3600, 3500},
        {R"({"version": "1.1.0", "time": 0, "count": -1, "wait": 3600})", 1800, 3500},
        {R"({"version": "1.1.0", "time": 0, "count": 9223372036854775807, "wait": 3600})", 86400, 3500},
        {R"({"version": "1.1.0", "count": 1, "wait": 3600})", 7200, 0},
        {R"({"version": "1.1.0", "time": 0, "count": 1, "wait": "x"})", 7200, 0},
        {R"({"version": "1.1.0", "time": 0, "count": 1, "wait": "3600"})", 7200, 3500},
        {R"({"version": "1.1.0", "time": 0, "count": 1, "wait": 100})", 7200, 0},
        {"\xEF\xBB\xBF" R"({"version": "1.1.0", "time": 0, "count": 1, "wait": 3600})", 3600, 0},
        {R"([1])", 3600, 0},
        {R"({"version": 1, "time": 0, "count": 1, "wait": 3600})", 3600, 0},
    };
    for (const Case& c : cases) {
        kv::test::write_file(failure_file(), c.text);
        // Asked before record_failure, which overwrites the record under test.
        EXPECT_DOUBLE_EQ(cooldown_left("1.1.0", 100), c.left) << c.text;
        EXPECT_DOUBLE_EQ(record_failure("1.1.0", "r", 100), c.next_wait) << c.text;
    }
}

TEST(Cooldown, UnwritableRecordStillGivesTheWait) {
    Fakes fakes;
    auto ops = std::make_shared<FaultOps>();
    // The very first file operation fails, so the record never gets written. The wait still has to
    // come back, since the caller tells the user about it, and the trouble goes to the log.
    ops->fail_at = 1;
    kv::platform::set_file_ops(ops);
    kv::test::LogCapture log;
    EXPECT_EQ(record_failure("1.1.0", "r"), 3600);
    EXPECT_TRUE(log.has("[更新] 记不下没装上的版本："));
    EXPECT_FALSE(fs::exists(failure_file()));
}

TEST(UpdateLock, ReentrantPerThreadAndFreedWithItsOwner) {
    auto a = kv::platform::acquire_update_lock(0);
    // The second take by the same thread succeeds at once; each take needs its own release.
    auto b = kv::platform::acquire_update_lock(0);
    ASSERT_TRUE(a && b);
    bool other = true;
    // Joining right away makes it fine for the thread to write the local variable. The lock
    // belongs to a thread, so only another thread can show that it is held.
    std::thread([&] { other = kv::platform::acquire_update_lock(0.05).has_value(); }).join();
    EXPECT_FALSE(other);
    // One of two takes is given back, so the lock is still held and the next thread has to be
    // refused.
    kv::platform::release_update_lock(a);
    std::thread([&] { other = kv::platform::acquire_update_lock(0).has_value(); }).join();
    EXPECT_FALSE(other);
    kv::platform::release_update_lock(b);
    // Releasing an empty handle does nothing, so a caller may pass on the result of a failed
    // acquire unchecked.
    kv::platform::release_update_lock(std::nullopt);
    // a thread that ends while holding the lock leaves it free
    std::thread([&] { other = kv::platform::acquire_update_lock(0).has_value(); }).join();
    EXPECT_TRUE(other);
    // A wait that is not a number must neither hang nor refuse a lock that is free.
    auto c = kv::platform::acquire_update_lock(std::nan(""));
    EXPECT_TRUE(c);
    kv::platform::release_update_lock(c);
}

TEST(UpdateLock, HeldByAnotherProcessUntilItIsKilled) {
    // The pipe tells the parent when the child has tried for the lock; without it the parent could
    // ask too early and take the lock itself. The byte says whether the child got it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        auto h = kv::platform::acquire_update_lock(0);
        char c = h ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    // Refused both with no wait and with a short one, so the waiting loop is covered as well as
    // the single try.
    EXPECT_FALSE(kv::platform::acquire_update_lock(0));
    EXPECT_FALSE(kv::platform::acquire_update_lock(0.1));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child was killed without releasing anything. waitpid has already returned, so its files
    // are closed and the lock can be had.
    auto h = kv::platform::acquire_update_lock(1);
    EXPECT_TRUE(h);
    kv::platform::release_update_lock(h);
}

// Works on a made-up process table, so parent chains, an unreadable process and a name in another
// case can be set up without real processes.
TEST(OtherInstances, TableRules) {
    fs::path t = kv::test::temp_dir("inst") / "A";
    fs::create_directories(t / "_internal");
    std::map<int, fs::path> images = {
        {10, t / "Velqor"},               // the launcher that started us (our parent)
        {5, t / "Velqor"},                // its parent, also from the folder
        {20, t / "Velqor"},               // a second copy: counted
        {21, t / "_internal" / "Velqor"}, // and its real program: counted
        {30, "/elsewhere/Velqor"},        // another folder
        {40, t / "Velqor"},               // excluded
        {50, t / "Velqor"},               // self
        {60, t / "Velqor"},               // name differs in case: not the program here
        {70, t / "Velqor"},               // cannot be opened
    };
    // Each row is id, parent id, name. 5 and 10 name each other as parent, so the walk up from 50
    // meets a loop and has to stop by itself.
    std::vector<ProcEntry> table = {{5, 10, "Velqor"},  {10, 5, "Velqor"}, {20, 1, "Velqor"}, {21, 20, "Velqor"},
                                    {30, 1, "Velqor"},  {40, 1, "Velqor"}, {50, 10, "Velqor"}, {60, 1, "velqor"},
                                    {70, 1, "Velqor"}};
    // No value stands for a process whose image cannot be read; such a process is not counted.
    // images.at throws for an id that is not in the map, such as the parent id 1, so asking for
    // the image of a process outside the table breaks the test.
    auto image = [&](int pid) -> std::optional<fs::path> {
        if (pid == 70) return std::nullopt;
        return images.at(pid);
    };
    // From 50 the walk up finds 10 and 5 and drops them, 40 is excluded by the caller, 30 runs
    // from elsewhere, 60 differs in name and 70 has no image, which leaves 20 and 21.
    EXPECT_EQ(kv::updater::detail::other_instances_in(t, {40}, table, 50, image), (std::vector<int>{20, 21}));
    // an id in `exclude` does not make its ancestors ours
    EXPECT_EQ(kv::updater::detail::other_instances_in(t, {}, table, 21, image), (std::vector<int>{5, 10, 40, 50}));
}

TEST(OtherInstances, RealProcessFromTheFolder) {
    fs::path t = kv::test::temp_dir("inst") / "A";
    fs::create_directories(t);
    // A copy of sleep under the program's name gives a live process whose image lies in the folder
    // and whose name matches.
    fs::copy_file("/bin/sleep", t / "Velqor");
    int pid = kv::platform::spawn_detached(t / "Velqor", {"5"}, t);
    // The child needs a moment before it shows the new image, so this asks up to 100 times, 10 ms
    // apart, and goes on as soon as it is seen.
    for (int i = 0; i < 100 && kv::updater::other_instances(t).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(kv::updater::other_instances(t), std::vector<int>{pid});
    EXPECT_TRUE(kv::updater::other_instances(t, {pid}).empty());
    // Still asleep, so the wait runs out and says so; once the process is killed the same call
    // reports its end.
    EXPECT_FALSE(kv::platform::wait_pid(pid, 0.05));
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(kv::platform::wait_pid(pid, 5));
    // A process that is already gone counts as ended, even with no time to wait.
    EXPECT_TRUE(kv::platform::wait_pid(pid, 0));
}

TEST(Spawner, DetachedChildSeesArgsFolderAndEnvironment) {
    fs::path d = kv::test::temp_dir("spawn");
    // The script's answer has six lines in the order checked below: arguments, folder, the
    // variable, open descriptors, session id, own process id. Counting fields in the stat line by
    // spaces works because the name probe.sh has none.
    kv::test::write_file(d / "probe.sh",
                         // The session id is field 6 of /proc/PID/stat (no ps: a bare machine may lack it). The
                         // answer is written aside and renamed, so the test never reads it half written.
                         "#!/bin/sh\n{ echo \"$1|$2\"; pwd; echo \"$KORVANE_SKIP_UPDATE\"; ls /proc/self/fd | wc -l; "
                         "cut -d' ' -f6 /proc/$$/stat; echo $$; } > out.tmp && mv out.tmp out.txt\n",
                         0755);
    kv::platform::Env env = env_without_update();
    // The copy keeps the rest of the test's environment and adds the skip variable; the next line
    // checks that the test's own environment was left alone.
    EXPECT_EQ(env["KORVANE_UPDATE_URL"], "http://127.0.0.1:9/");
    EXPECT_EQ(std::getenv("KORVANE_SKIP_UPDATE"), nullptr);
    int fd = ::open("/dev/null", O_RDONLY);  // without O_CLOEXEC: must not reach the child
    kv::platform::spawn_detached(d / "probe.sh", {"a b", "图纸.pdf"}, d, env);
    ::close(fd);
    // Waits up to 30 seconds, in steps of 10 ms, and ends as soon as the finished answer appears.
    for (int i = 0; i < 3000 && !fs::exists(d / "out.txt"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto lines = kv::text::split(kv::test::read_file(d / "out.txt"), "\n");
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "a b|图纸.pdf");
    // The shell may report the real folder where the temporary path goes through a link, so the
    // wanted side is resolved first.
    EXPECT_EQ(fs::path(lines[1]), fs::canonical(d));
    EXPECT_EQ(lines[2], "1");
    EXPECT_LE(std::stoi(lines[3]), 5);  // 0, 1, 2 and the listing's own descriptor
    EXPECT_EQ(lines[4], lines[5]);      // a session of its own
}

// First records the steps of an undisturbed swap and checks their order, then runs one fresh swap
// per step with that step failing. A new step in the swap is covered by the loop without any
// change here.
TEST(ReplaceApp, EveryStepFailingLeavesTheInstallIntact) {
    Fakes fakes;
    std::vector<std::string> steps;
    {
        Swap s;
        auto ops = std::make_shared<FaultOps>();
        kv::platform::set_file_ops(ops);
        replace_app(s.staged, s.target);
        steps = ops->log;
        EXPECT_EQ(tree_of(s.target / "_internal"), tree_of(s.staged / "_internal"));
        EXPECT_EQ(kv::test::read_file(s.target / "Velqor"), kv::test::read_file(s.staged / "Velqor"));
        EXPECT_EQ(s.backups().size(), 2u);
        EXPECT_FALSE(fs::exists(s.target / SWAP_JOURNAL));
    }
    // Copies are made and flushed beside the live files and the journal written before any
    // live name changes; then the program is switched, then _internal in one exchange.
    std::size_t journal = step_of(steps, "rename 更新切换.json.tmp");
    // Nothing before the journal's rename may be a rename or an exchange, so a failure or a kill
    // up to that point finds both live names as they were.
    for (std::size_t i = 0; i < journal; ++i)
        EXPECT_TRUE(steps[i].rfind("rename", 0) != 0 && steps[i].rfind("exchange", 0) != 0) << steps[i];
    EXPECT_LT(step_of(steps, "fsync Velqor.new-"), journal);
    EXPECT_LT(journal, step_of(steps, "link Velqor"));
    // the journal's name is flushed into the install folder before any live name changes
    auto folder_flush = std::find(steps.begin() + static_cast<std::ptrdiff_t>(journal), steps.end(), "fsyncdir A");
    // The search starts at the journal's rename, since the same folder may be flushed earlier too.
    // If no flush follows, the position equals the number of steps and the check fails.
    EXPECT_LT(folder_flush - steps.begin(), static_cast<std::ptrdiff_t>(step_of(steps, "link Velqor")));
    EXPECT_LT(step_of(steps, "link Velqor"), step_of(steps, "rename Velqor.new-"));
    EXPECT_LT(step_of(steps, "rename Velqor.new-"), step_of(steps, "exchange _internal.new-"));
    EXPECT_LT(step_of(steps, "exchange _internal.new-"), step_of(steps, "rename _internal.new-"));
    // Removing the journal divides the two outcomes: a fault before it must undo the swap, one at
    // it or after it must leave the new version in place.
    std::size_t complete = step_of(steps, "remove 更新切换.json");
    // k is the 1-based call number, so steps[k - 1] is the step that fails.
    for (std::size_t k = 1; k <= steps.size(); ++k) {
        Swap s;
        auto before = tree_of(s.target);
        auto ops = std::make_shared<FaultOps>();
        ops->fail_at = static_cast<int>(k);
        kv::platform::set_file_ops(ops);
        // a program backup that cannot be a second name is made as a copy
        bool copied_backup = steps[k - 1].rfind("link", 0) == 0;
        // Two kinds of step may fail without stopping the swap: a failed link, which falls back to
        // a copy, and all from the removal of the journal on.
        if (k - 1 < complete && !copied_backup) {
            EXPECT_THROW(replace_app(s.staged, s.target), kv::OsError) << steps[k - 1];
            kv::platform::set_file_ops(nullptr);
            // The tree holds every name in the folder, so this also shows that no new copy, backup
            // or journal is left behind.
            EXPECT_EQ(tree_of(s.target), before) << "fault at " << steps[k - 1];
        } else {
            // a journal that cannot be removed after the switch is removed at the next start
            EXPECT_NO_THROW(replace_app(s.staged, s.target)) << steps[k - 1];
            kv::platform::set_file_ops(nullptr);
            // The live names are already the new ones, so the answer is None even when this call
            // is what removes a leftover journal.
            EXPECT_EQ(finish_interrupted_swap(s.target), Repair::None);
            EXPECT_EQ(s.internal(), 'B') << steps[k - 1];
            EXPECT_FALSE(fs::exists(s.target / SWAP_JOURNAL)) << steps[k - 1];
            EXPECT_EQ(s.backups().size(), 2u) << steps[k - 1];
        }
    }
}

TEST(ReplaceApp, BackupThatCannotGoBack) {
    Fakes fakes;
    std::vector<std::string> steps = swap_steps();
    struct Case {
        const char* fail;      // the step that fails; from then on no rename or exchange works
        const char* problems;  // after "；换回旧版本也没成功：", with <S> for the stamp
    };
    // When the exchange fails, the program is the one live name to put back. When the rename after
    // it fails, the old _internal is standing under the .new- name, which is why the message names
    // that as the one that cannot go back.
    const std::vector<Case> cases = {
        {"exchange _internal.new-", "Velqor.old-<S> 改不回 Velqor"},
        // _internal first: the reverse of the switch
        {"rename _internal.new-", "_internal.new-<S> 改不回 _internal、Velqor.old-<S> 改不回 Velqor"},
    };
    for (const Case& c : cases) {
        Swap s;
        auto ops = std::make_shared<FaultOps>();
        ops->fail_at = static_cast<int>(step_of(steps, c.fail) + 1);
        ops->moves_fail_after_fault = true;
        kv::platform::set_file_ops(ops);
        try {
            replace_app(s.staged, s.target);
            ADD_FAILURE() << c.fail;
        } catch (const RollbackError& e) {
            std::string t = e.what();
            auto at = t.find("；换回旧版本也没成功：");
            ASSERT_NE(at, std::string::npos) << t;
            // The stamp is made during the swap, so it is read off a backup's name, as its last 14
            // characters, and put into the expected text.
            std::string stamp = s.backups().at(0).string();
            stamp = stamp.substr(stamp.size() - 14);
            std::string want = c.problems;
            // Each <S> is replaced in turn; the stamp contains no <S>, so the loop ends.
            for (auto p = want.find("<S>"); p != std::string::npos; p = want.find("<S>")) want.replace(p, 3, stamp);
            EXPECT_EQ(t.substr(at + std::string("；换回旧版本也没成功：").size()), want) << c.fail;
        }
        // The repair below needs working renames again.
        kv::platform::set_file_ops(nullptr);
        // Both live names stay, and the journal: the next start completes the switch.
        EXPECT_EQ(s.program(), 'B') << c.fail;
        EXPECT_TRUE(fs::exists(s.target / SWAP_JOURNAL)) << c.fail;
        finish_interrupted_swap(s.target);
        EXPECT_EQ(s.program(), 'B') << c.fail;
        EXPECT_EQ(s.internal(), 'B') << c.fail;
        EXPECT_FALSE(fs::exists(s.target / SWAP_JOURNAL)) << c.fail;
        EXPECT_EQ(s.backups().size(), 2u) << c.fail;
    }
}

TEST(ReplaceApp, KilledAtAnyStepTheNextStartFindsOneWholeVersion) {
    Fakes fakes;
    int total = static_cast<int>(swap_steps().size());
    // Collects which version each kill ended in. Both must turn up at the end, or the loop would
    // have missed one side of the point from which the repair goes forward.
    std::set<char> seen;
    for (int k = 1; k <= total; ++k) {
        Swap s;
        s.keep_a();
        // The child must not reach its end: k runs just up to the length of an undisturbed swap,
        // so each value is a real step.
        ASSERT_FALSE(run_killed_at(k, [&] { replace_app(s.staged, s.target); })) << k;
        // At the moment of the kill both live names are there, each one whole version, and the
        // program is never the old one beside the new _internal.
        ASSERT_EQ(fs::is_regular_file(s.target / "Velqor") && fs::is_directory(s.target / "_internal"), true) << k;
        char p = s.program(), i = s.internal();
        EXPECT_NE(p, '?') << k;
        EXPECT_NE(i, '?') << k;
        EXPECT_FALSE(p == 'A' && i == 'B') << k;
        // The repair at the next start may be killed as well; it goes on where it stopped.
        bool repaired = false;
        // The first repair is killed at its first operation, the next at its second, and so on,
        // each one starting from what the last one left. It succeeds once fewer than j operations
        // remain; 40 rounds keep a repair that makes no progress from looping for ever.
        for (int j = 1; j <= 40 && !repaired; ++j)
            repaired = run_killed_at(j, [&] { finish_interrupted_swap(s.target); });
        ASSERT_TRUE(repaired) << k;
        // A repair after the completed one has nothing left to change.
        EXPECT_EQ(finish_interrupted_swap(s.target), Repair::None) << k;
        // Which version it is depends on k; what matters is that the program and _internal belong
        // together.
        EXPECT_EQ(s.program(), s.internal()) << k;
        seen.insert(s.program());
        EXPECT_FALSE(fs::exists(s.target / SWAP_JOURNAL)) << k;
        // The second path is the running program, placed outside the update folder. After the
        // clean-up the backups and unused copies are gone and just the three original entries
        // remain.
        kv::updater::detail::cleanup_with(s.target, s.root / "elsewhere" / "Velqor");
        EXPECT_EQ(s.entries(), (std::vector<std::string>{"Velqor", "_internal", "用户的文件.txt"})) << k;
        // and the next update goes through
        replace_app(s.staged, s.target);
        EXPECT_EQ(s.program(), 'B') << k;
        EXPECT_EQ(s.internal(), 'B') << k;
    }
    EXPECT_EQ(seen, (std::set<char>{'A', 'B'}));
}

TEST(ReplaceApp, AnInterruptedSwapWithoutItsNewCopiesGoesBack) {
    Fakes fakes;
    std::vector<std::string> steps = swap_steps();
    // stopped with the new program in place and the new _internal beside the old one, which
    // then goes missing
    Swap s;
    s.keep_a();
    // With the rename at position i it is call i + 1, so i + 2 is the call after it. The kill
    // comes at i + 3, with both of those done and the exchange still to come.
    int after_program = static_cast<int>(step_of(steps, "rename Velqor.new-") + 2);
    ASSERT_FALSE(run_killed_at(after_program + 1, [&] { replace_app(s.staged, s.target); }));
    ASSERT_EQ(s.program(), 'B');
    for (auto& e : fs::directory_iterator(s.target))
        if (e.path().filename().string().rfind("_internal.new-", 0) == 0) fs::remove_all(e.path());
    kv::test::LogCapture log;
    // Without the new _internal the switch cannot be completed, so the program goes back to its
    // backup. The entries checked below show that the backup was used up and the journal removed.
    EXPECT_EQ(finish_interrupted_swap(s.target), Repair::Undone);
    EXPECT_TRUE(log.has("已换回旧版本"));
    EXPECT_EQ(s.program(), 'A');
    EXPECT_EQ(s.internal(), 'A');
    EXPECT_EQ(s.entries(), (std::vector<std::string>{"Velqor", "_internal", "用户的文件.txt"}));
}

// The repair of an interrupted swap says whether it changed the live names (the start then runs
// itself again as the version now live) or found nothing to change.
TEST(ReplaceApp, TheRepairSaysWhatItDid) {
    Fakes fakes;
    const std::vector<std::string> steps = swap_steps();
    struct Case {
        const char* what;
        const char* killed_before;  // the step the swap was killed at
        bool copies_lost;           // the new copies went missing after the kill
        Repair repair;
        char version;
    };
    const Case cases[] = {
        {"journal written, nothing switched", "link Velqor", false, Repair::Finished, 'B'},
        {"program switched, _internal not", "exchange _internal.new-", false, Repair::Finished, 'B'},
        {"all switched, the journal left", "remove 更新切换.json", false, Repair::None, 'B'},
        {"nothing switched, the copies gone", "link Velqor", true, Repair::None, 'A'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Swap s;
        s.keep_a();
        // A kill at a step leaves everything before that step done, so "link Velqor" stops with
        // the journal in place and both live names untouched.
        const int at = static_cast<int>(step_of(steps, c.killed_before) + 1);
        ASSERT_FALSE(run_killed_at(at, [&] { replace_app(s.staged, s.target); }));
        // Takes away the new program as well as the new _internal. With nothing switched yet, the
        // old version is still whole and the repair has just the journal to drop.
        if (c.copies_lost)
            for (auto& e : fs::directory_iterator(s.target))
                if (e.path().filename().string().find(".new-") != std::string::npos) fs::remove_all(e.path());
        EXPECT_EQ(finish_interrupted_swap(s.target), c.repair);
        EXPECT_EQ(s.program(), c.version);
        EXPECT_EQ(s.internal(), c.version);
        EXPECT_FALSE(fs::exists(s.target / SWAP_JOURNAL));
        // A second repair finds nothing to do, so a start that runs itself again after a repair
        // does not go round in circles.
        EXPECT_EQ(finish_interrupted_swap(s.target), Repair::None);
    }
}

TEST(ReplaceApp, AJournalThatCannotBeReadStopsEverything) {
    Fakes fakes;
    // The stamp becomes part of file names, so it is accepted only as 14 digits: "../../../../ab"
    // has the length but would lead out of the folder. The last text has a good stamp but one
    // number too few for the program.
    for (const char* text : {"not json", R"({"stamp": "../../x", "program": [1, 2], "internal": [1, 3]})",
                             // as long as a stamp, but not all digits
                             R"({"stamp": "../../../../ab", "program": [1, 2], "internal": [1, 3]})",
                             R"({"stamp": "2026010100000x", "program": [1, 2], "internal": [1, 3]})",
                             R"({"stamp": "20260101000000", "program": [1]})"}) {
        Swap s;
        // A backup with a valid stamp, which the clean-up would otherwise delete; it may be all
        // that is left of the old version.
        kv::test::write_file(s.target / "_internal.old-20260101000000" / "x", "old");
        kv::test::write_file(s.target / SWAP_JOURNAL, text);
        // Taken with the journal and the backup in place, so the comparison at the end shows that
        // both are still there.
        auto before = tree_of(s.target);
        kv::test::LogCapture log;
        EXPECT_EQ(finish_interrupted_swap(s.target), Repair::Failed) << text;
        EXPECT_TRUE(log.has("读不了，程序文件先不动")) << text;
        EXPECT_THROW(replace_app(s.staged, s.target), kv::OsError) << text;
        // the clean-up keeps every backup while a swap is unfinished
        kv::updater::detail::cleanup_with(s.target, s.root / "elsewhere" / "Velqor");
        EXPECT_EQ(tree_of(s.target), before) << text;
        EXPECT_TRUE(log.has("[更新] 上次换程序文件还没换完，这次不删备份")) << text;
    }
}

TEST(FinishUpdate, SwapsAndRestarts) {
    Fakes fakes;
    Swap s;
    // An earlier failure of the same version, so the test can see that a successful install clears
    // it.
    record_failure("1.1.0", "上次");
    kv::test::LogCapture log;
    finish_update(s.job(), "1.1.0", s.staged);
    EXPECT_EQ(tree_of(s.target / "_internal"), tree_of(s.staged / "_internal"));
    EXPECT_EQ(kv::test::read_file(s.target / "用户的文件.txt"), "keep");
    EXPECT_TRUE(log.has("[更新] 安装 1.1.0 到 " + fs::canonical(s.target).string()));
    EXPECT_TRUE(log.has("[更新] 已换成 1.1.0"));
    EXPECT_FALSE(read_failure());
    ASSERT_EQ(fakes.started.size(), 1u);
    EXPECT_EQ(fakes.started[0].exe, fs::canonical(s.target) / "Velqor");
    EXPECT_EQ(fakes.started[0].argv, std::vector<std::string>{"/图纸/轴.pdf"});
    // After a success the new version starts with no special environment; after a failure the old
    // one gets the variable that skips the update.
    EXPECT_FALSE(fakes.started[0].env);
    EXPECT_TRUE(fakes.boxes.empty());
    // the lock was given back
    auto h = kv::platform::acquire_update_lock(0);
    EXPECT_TRUE(h);
    kv::platform::release_update_lock(h);
}

TEST(FinishUpdate, PersistentFaultIsRecordedToldAndTheOldVersionRestarted) {
    Fakes fakes;
    Swap s;
    auto before = tree_of(s.target);
    auto ops = std::make_shared<FaultOps>();
    // Stays on for every attempt, unlike fail_at, so all the retries run out.
    ops->renames_fail = true;
    kv::platform::set_file_ops(ops);
    kv::test::LogCapture log;
    finish_update(s.job(), "1.1.0", s.staged);
    kv::platform::set_file_ops(nullptr);
    // Each attempt undid its own work, so five failures leave nothing behind.
    EXPECT_EQ(tree_of(s.target), before);
    for (int n = 1; n <= 5; ++n) EXPECT_TRUE(log.has("[更新] 第 " + std::to_string(n) + " 次换文件失败：")) << n;
    // Counts just the pauses of 1.5 seconds, one after each failed attempt, since other waits go
    // through the same hook.
    EXPECT_EQ(std::count(fakes.pauses.begin(), fakes.pauses.end(), 1.5), 5);
    auto rec = read_failure();
    ASSERT_TRUE(rec);
    // Five attempts in one run are a single failure of the version, so the wait is the first one,
    // 3600 seconds or 1 hour in the messages.
    EXPECT_EQ((*rec)["count"], 1);
    EXPECT_EQ((*rec)["wait"], 3600);
    EXPECT_TRUE(log.has("；1 小时内不再自动更新"));
    ASSERT_EQ(fakes.boxes.size(), 1u);
    // The flags differ by outcome: 48 when the old version was put back whole, 16 in the tests
    // where that did not work or the journal could not be read.
    EXPECT_EQ(fakes.boxes[0].second, 48);
    EXPECT_NE(fakes.boxes[0].first.find("先继续用旧版本，1 小时后再自动试。"), std::string::npos);
    ASSERT_EQ(fakes.started.size(), 1u);
    ASSERT_TRUE(fakes.started[0].env);
    EXPECT_EQ(fakes.started[0].env->at("KORVANE_SKIP_UPDATE"), "1");
    // The rest of the environment is passed on together with the added variable.
    EXPECT_EQ(fakes.started[0].env->at("KORVANE_UPDATE_URL"), "http://127.0.0.1:9/");
}

TEST(FinishUpdate, OneFaultStillInstalls) {
    Fakes fakes;
    Swap s;
    auto ops = std::make_shared<FaultOps>();
    // The call count runs on through the next attempt, so the fault does not come back and the
    // second attempt goes through.
    ops->fail_at = 5;
    kv::platform::set_file_ops(ops);
    kv::test::LogCapture log;
    finish_update(s.job(), "1.1.0", s.staged);
    EXPECT_EQ(log.count("次换文件失败"), 1);
    EXPECT_TRUE(log.has("[更新] 已换成 1.1.0"));
    EXPECT_EQ(kv::test::read_file(s.target / "Velqor"), kv::test::read_file(s.staged / "Velqor"));
}

TEST(FinishUpdate, FailedRollbackGivesTheErrorBox) {
    Fakes fakes;
    Swap s;
    auto ops = std::make_shared<FaultOps>();
    // The failed exchange calls for a roll-back, which has to rename Velqor.old- back to Velqor;
    // this makes that one fail.
    ops->renames_back_fail = true;
    // fail where _internal is exchanged, after the program was switched
    ops->fail_at = static_cast<int>(step_of(swap_steps(), "exchange _internal.new-") + 1);
    // Installed after swap_steps, which resets the file operations when it ends.
    kv::platform::set_file_ops(ops);
    kv::test::LogCapture log;
    finish_update(s.job(), "1.1.0", s.staged);
    kv::platform::set_file_ops(nullptr);
    // A failed roll-back is not tried again: the journal is still there and further attempts would
    // start from a folder that is half switched.
    EXPECT_EQ(log.count("次换文件失败"), 0);
    EXPECT_TRUE(log.has("改不回 Velqor"));
    ASSERT_EQ(fakes.boxes.size(), 1u);
    EXPECT_EQ(fakes.boxes[0].second, 16);
    EXPECT_TRUE(kv::text::ends_with(fakes.boxes[0].first, "（已有的工程记录不会丢失）。"));
    EXPECT_EQ((*read_failure())["count"], 1);
    // Both live names are there, so the program is started; its start completes the switch.
    ASSERT_EQ(fakes.started.size(), 1u);
    EXPECT_TRUE(fakes.started[0].env);
    EXPECT_EQ(finish_interrupted_swap(s.target), Repair::Finished);
    EXPECT_EQ(s.internal(), 'B');
}

TEST(FinishUpdate, ASwapLeftHalfDoneIsCompletedFirst) {
    Fakes fakes;
    std::vector<std::string> steps = swap_steps();
    Swap s;
    s.keep_a();
    // Stops just before the exchange, with the new program beside the old _internal.
    ASSERT_FALSE(run_killed_at(static_cast<int>(step_of(steps, "exchange _internal.new-") + 1),
                               [&] { replace_app(s.staged, s.target); }));
    ASSERT_EQ(s.internal(), 'A');
    kv::test::LogCapture log;
    // The unfinished swap is completed first and the ordinary swap follows, so both log lines have
    // to appear.
    finish_update(s.job(), "1.1.0", s.staged);
    EXPECT_TRUE(log.has("[更新] 上次换到一半的程序文件已换完"));
    EXPECT_TRUE(log.has("[更新] 已换成 1.1.0"));
    EXPECT_EQ(s.program(), 'B');
    EXPECT_EQ(s.internal(), 'B');
    EXPECT_FALSE(fs::exists(s.target / SWAP_JOURNAL));
    ASSERT_EQ(fakes.started.size(), 1u);

    // a journal that cannot be read: nothing is swapped, the error box, the old version again
    Swap t;
    kv::test::write_file(t.target / SWAP_JOURNAL, "{}");
    auto before = tree_of(t.target);
    // The box hook expects no start before a box, so the start from the first half has to be
    // cleared here.
    fakes.started.clear();
    fakes.boxes.clear();
    finish_update(t.job(), "1.1.0", t.staged);
    EXPECT_EQ(tree_of(t.target), before);
    ASSERT_EQ(fakes.boxes.size(), 1u);
    EXPECT_EQ(fakes.boxes[0].second, 16);
    // The first half installed the version and left no failure, so this one is counted as the
    // first.
    EXPECT_EQ((*read_failure())["count"], 1);
    ASSERT_EQ(fakes.started.size(), 1u);
    EXPECT_TRUE(fakes.started[0].env);
}

TEST(FinishUpdate, JobsThatCannotBeUsed) {
    Fakes fakes;
    Swap s;
    auto before = tree_of(s.target);
    try {
        // The target is the staged folder itself, which would replace the new files with
        // themselves. The error carries the resolved path.
        finish_update(s.job(job_text(s.staged, 1, {}, "1.1.0")), "1.1.0", s.staged);
        FAIL();
    } catch (const kv::ValueError& e) {
        EXPECT_EQ(std::string(e.what()), "安装位置不对：" + fs::canonical(s.staged).string());
    }
    fs::path empty = s.root / "empty";
    // A folder without a program in it is refused as an install location.
    fs::create_directories(empty);
    EXPECT_THROW(finish_update(s.job(job_text(empty, 1, {}, "")), "1.1.0", s.staged), kv::ValueError);
    EXPECT_THROW(finish_update(s.job("{\"pid\": 1}"), "1.1.0", s.staged), kv::ValueError);
    EXPECT_THROW(finish_update(s.job("not json"), "1.1.0", s.staged), kv::ValueError);
    // A job file that is missing is an error of the system, not of the contents, so the type
    // differs from the cases above.
    EXPECT_THROW(finish_update(s.root / "missing.json", "1.1.0", s.staged), kv::OsError);
    // A target alone is not enough; the job is refused although the folder it names is a good one.
    std::string no_pid = "{\"target\": " + kv::jsonio::write(s.target.string()) + "}";
    EXPECT_THROW(finish_update(s.job(no_pid), "1.1.0", s.staged), kv::ValueError);
    EXPECT_EQ(tree_of(s.target), before);
    // A job that cannot be used is reported by the exception alone; nothing is started, whichever
    // part of the job was wrong.
    EXPECT_TRUE(fakes.started.empty());
    auto h = kv::platform::acquire_update_lock(0);
    EXPECT_TRUE(h);
    kv::platform::release_update_lock(h);
}

TEST(FinishUpdate, WithoutTheLockNothingIsSwapped) {
    Fakes fakes;
    Swap s;
    auto before = tree_of(s.target);
    std::optional<kv::platform::LockHandle> held;
    std::mutex m;
    std::condition_variable cv;
    bool have = false, done = false;
    // The lock can be taken again by the thread that has it, so a second thread has to hold it for
    // finish_update to be refused. That thread also takes and releases it itself.
    std::thread holder([&] {
        auto h = kv::platform::acquire_update_lock(0);
        std::unique_lock lk(m);
        have = h.has_value();
        cv.notify_all();
        // Waiting gives the mutex back, so the main thread can read have and later set done. The
        // condition guards against waking up too early.
        cv.wait(lk, [&] { return done; });
        kv::platform::release_update_lock(h);
    });
    {
        std::unique_lock lk(m);
        // finish_update must not start before the lock is really held, or it could get it first
        // and swap.
        cv.wait(lk, [&] { return have; });
    }
    finish_update(s.job(), "1.1.0", s.staged);
    {
        std::lock_guard lk(m);
        done = true;
    }
    cv.notify_all();
    // Joined before the mutex and the flags the thread uses go out of scope.
    holder.join();
    EXPECT_EQ(tree_of(s.target), before);
    ASSERT_EQ(fakes.started.size(), 1u);
    EXPECT_TRUE(fakes.started[0].env);
    // A busy lock says nothing against the version, so it is not recorded and no cooldown begins.
    EXPECT_FALSE(read_failure());
}

TEST(FinishUpdate, HoursRoundHalfToEven) {
    struct Case {
        double wait;
        long long hours;
    };
    // 9000 seconds are 2.5 hours and round to 2, 5400 are 1.5 and also give 2. 1800 are 0.5, which
    // would round to 0, and are raised to the least value of 1, as is 0.
    for (Case c : {Case{3600, 1}, Case{1800, 1}, Case{9000, 2}, Case{5400, 2}, Case{86400, 24}, Case{0, 1}})
        EXPECT_EQ(kv::updater::detail::hours_of(c.wait), c.hours) << c.wait;
}

TEST(Cleanup, BackupsGoOnlyWhileTheirReplacementExists) {
    Fakes fakes;
    fs::path root = kv::test::temp_dir("clean");
    fs::path t = root / "A";
    kv::test::make_program_tree(t, "1.1.0");
    // Two backups of each kind, so the test shows that all of them go and not just the oldest.
    for (const char* b : {"_internal.old-20260101000000", "_internal.old-20260102000000"})
        kv::test::write_file(t / b / "x", "old");
    for (const char* b : {"Velqor.old-20260101000000", "Velqor.old-20260102000000"}) kv::test::write_file(t / b, "old");
    kv::test::write_file(t / "其他.txt", "keep");
    // what a swap stopped before its switch left
    kv::test::write_file(t / "_internal.new-20260103000000" / "lib" / "x.so", "half");
    kv::test::write_file(t / "Velqor.new-20260103000000", "half");
    kv::test::write_file(t / "更新切换.json.tmp", "{");
    fs::path upd = kv::project::DATA_DIR() / "更新";
    kv::test::write_file(upd / "1.1.0" / "程序" / "Velqor" / "Velqor", "x");
    kv::test::write_file(upd / "p.zip.0.part", "x");
    // The running program lies outside the update folder, so the downloads and staged versions in
    // there are removed too.
    kv::updater::detail::cleanup_with(t, root / "elsewhere" / "Velqor");
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(t)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Velqor", "_internal", "其他.txt"}));
    // The update folder itself stays; just its contents go.
    EXPECT_TRUE(fs::is_directory(upd) && fs::is_empty(upd));

    // without the new _internal its backups stay
    fs::remove_all(t / "_internal");
    // Short stamps are accepted as backups here, so the stamp's form does not decide what is
    // deleted. Each backup is judged by its own live name: Velqor exists and its backup goes,
    // _internal is missing and its backup is kept.
    kv::test::write_file(t / "_internal.old-1" / "x", "old");
    kv::test::write_file(t / "Velqor.old-1", "old");
    kv::test::write_file(upd / "2.0.0" / "x", "x");
    // running from inside the update folder leaves it alone
    kv::updater::detail::cleanup_with(t, upd / "2.0.0" / "Velqor");
    EXPECT_TRUE(fs::exists(t / "_internal.old-1"));
    EXPECT_FALSE(fs::exists(t / "Velqor.old-1"));
    EXPECT_TRUE(fs::exists(upd / "2.0.0" / "x"));
}

TEST(Cleanup, SkippedWhileAnotherThreadUpdates) {
    fs::path upd = kv::project::DATA_DIR() / "更新";
    kv::test::write_file(upd / "keep.part", "x");
    auto h = kv::platform::acquire_update_lock(0);
    ASSERT_TRUE(h);
    kv::test::LogCapture log;
    // Runs in another thread because the lock would let its own holder in again. Without an
    // install folder just the update folder is cleaned.
    std::thread([] { kv::updater::detail::cleanup_with(std::nullopt, "/nowhere/Velqor"); }).join();
    EXPECT_TRUE(log.has("[更新] 正在更新，这次不清理旧文件"));
    EXPECT_TRUE(fs::exists(upd / "keep.part"));
    kv::platform::release_update_lock(h);
    // The same call with the lock free removes the file, which shows that the lock was what held
    // it back.
    kv::updater::detail::cleanup_with(std::nullopt, "/nowhere/Velqor");
    EXPECT_FALSE(fs::exists(upd / "keep.part"));
    // Removing a tree that is not there counts as success.
    EXPECT_TRUE(remove_tree(upd / "not-there"));
}
