// The single-instance guard: keys, request files, passes over the mailbox, hand-offs within
// one process and between real processes, a killed holder.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "../project/probe.hpp"
#include "core/applog.hpp"
#include "instance/instance.hpp"
#include "instance/instance_internal.hpp"
#include "util/errors.hpp"

namespace fs = std::filesystem;
namespace in = kv::instance;
using kv::project::testing::fresh_dir;
using kv::project::testing::Probe;
using Docs = std::vector<std::optional<std::string>>;

namespace {

void write(const fs::path& p, const std::string& bytes) {
    std::ofstream o(p, std::ios::binary);
    o << bytes;
}

std::string slurp(const fs::path& p) {
    std::ifstream i(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(i), {});
}

// Sorted, because a directory is listed in no fixed order. A missing folder gives an empty list,
// just like an empty one.
std::vector<std::string> names_in(const fs::path& d) {
    std::vector<std::string> out;
    if (fs::is_directory(d))
        for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A file with a modification time `sec` seconds after a moment an hour ago.
void request_at(const fs::path& dir, const std::string& name, const std::string& bytes, int sec) {
    fs::create_directories(dir);
    write(dir / name, bytes);
    // The time is set by hand because requests are taken in order of modification time, and files
    // written in quick succession could tie. The hour's distance keeps them older than a request
    // that hand_off writes during the test.
    fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::seconds(sec));
}

// Records what the listener hands over.
struct Received {
    // Guards `docs`, which the listener's callback fills while the test thread reads.
    std::mutex mu;
    std::condition_variable cv;
    Docs docs;
    void add(const std::optional<std::string>& d) {
        std::lock_guard<std::mutex> g(mu);
        docs.push_back(d);
        cv.notify_all();
    }
    // Returns a copy of what has arrived once there are `n` entries or the time is up. A missing
    // delivery therefore shows as a failed comparison and not as a hang.
    Docs wait_for(std::size_t n, int ms = 5000) {
        std::unique_lock<std::mutex> g(mu);
        // The predicate also covers documents that came before the wait began, and wake-ups
        // without a new one.
        cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return docs.size() >= n; });
        return docs;
    }
};

struct Capture : kv::applog::Handler {
    // Lines can be logged from the listener's side while the test searches them.
    std::mutex m;
    std::vector<std::string> lines;
    void emit(const std::string& line) override {
        std::lock_guard<std::mutex> g(m);
        lines.push_back(line);
    }
    bool has(const std::string& s) {
        std::lock_guard<std::mutex> g(m);
        for (const auto& l : lines)
            if (l.find(s) != std::string::npos) return true;
        return false;
    }
};

// A private mailbox whose signals are removed again at the end.
struct Box {
    // The same key can serve every Box: the signal names come from the mailbox path, and that
    // differs with the test's name.
    std::string key = "0123456789abcdef";
    fs::path root, mailbox;
    explicit Box(const std::string& name) : root(fresh_dir("instance_" + name)), mailbox(root / "打开请求" / key) {
        // The same test gives the same path and so the same signal names. Signals left by a run
        // that was cut short would otherwise carry their state into this one.
        in::detail::unlink_signals(mailbox);
    }
    ~Box() { in::detail::unlink_signals(mailbox); }
};

}  // namespace

TEST(InstanceKey, CaseSeparatorsAndSpellings) {
    for (const char* p : {"/opt/velqor", "/opt/velqor/", "/opt/./velqor", "/opt/x/../velqor"})
        EXPECT_EQ(in::key_for(p), "ff3adaee29afd5af") << p;
    // Linux names are case-sensitive: folders that differ in letter case are other installs.
    EXPECT_NE(in::key_for("/opt/Velqor"), "ff3adaee29afd5af");
    EXPECT_NE(in::key_for("/opt/VELQOR"), in::key_for("/opt/Velqor"));

    fs::path d = fresh_dir("instance_key");
    fs::create_directories(d / "安装" / "程序");
    // The key belongs to the real folder: through the link, with ".." in the path or as a relative
    // path it has to come out the same.
    fs::create_symlink(d / "安装", d / "link");
    std::string k = in::key_for(d / "安装" / "程序");
    EXPECT_EQ(k.size(), 16u);
    EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(in::key_for(d / "link" / "程序"), k);
    EXPECT_EQ(in::key_for(d / "安装" / "程序" / ".." / "程序"), k);
    fs::path cwd = fs::current_path();
    // The current folder belongs to the whole process, so it is put back before the next check.
    fs::current_path(d);
    EXPECT_EQ(in::key_for("安装/程序"), k);
    fs::current_path(cwd);
    EXPECT_NE(in::key_for(d / "安装"), k);  // a development tree and an install differ
}

TEST(InstanceRequest, FileTextAndSignalNames) {
    EXPECT_EQ(in::detail::request_text(std::string("/home/质检/图纸/传动轴.pdf")),
              "{\"doc\": \"/home/质检/图纸/传动轴.pdf\"}");
    // No document is written as JSON null, which keeps it apart from an empty path.
    EXPECT_EQ(in::detail::request_text(std::nullopt), "{\"doc\": null}");
    EXPECT_EQ(in::detail::request_text(std::string("C:\\a\"b")), "{\"doc\": \"C:\\\\a\\\"b\"}");

    auto [open, ack] = in::detail::signal_names("/data/Korvane/打开请求/ff3adaee29afd5af");
    // The user id in the names keeps two users' signals apart, even for the same mailbox path.
    std::string uid = std::to_string(::getuid());
    ASSERT_EQ(open.rfind("/Korvane-Open-" + uid + "-", 0), 0u) << open;
    ASSERT_EQ(ack.rfind("/Korvane-Ack-" + uid + "-", 0), 0u) << ack;
    EXPECT_EQ(open.size() - ("/Korvane-Open-" + uid + "-").size(), 16u);
    // Both names end in the same 16 characters, which come from the mailbox path, so a pair can be
    // matched.
    EXPECT_EQ(open.substr(open.size() - 16), ack.substr(ack.size() - 16));
    EXPECT_NE(in::detail::signal_names("/other").first, open);
    // The lock lies beside the mailbox folder and not in it, so a mailbox without requests is
    // really empty while the guard is held.
    EXPECT_EQ(in::detail::lock_path("/d/打开请求/k"), fs::path("/d/打开请求/k.lock"));
}

TEST(InstanceRequest, TimeoutInWholeMilliseconds) {
    EXPECT_EQ(in::detail::timeout_ms(10.0), 10000);
    // Cut off, not rounded: 0.0019 s is 1.9 ms and gives 1.
    EXPECT_EQ(in::detail::timeout_ms(0.0019), 1);
    EXPECT_EQ(in::detail::timeout_ms(-3), 0);
    // A finite negative time counts as 0, but negative infinity is refused along with NaN,
    // positive infinity and a number too large for the result.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300})
        EXPECT_THROW(in::detail::timeout_ms(bad), kv::ValueError) << bad;
}

TEST(InstanceTake, OldestFirstAndDeleted) {
    Box b("take_order");
    request_at(b.mailbox, "c.json", "{\"doc\": \"/三.pdf\"}", 3);
    request_at(b.mailbox, "a.json", "{\"doc\": \"/一.pdf\"}", 1);
    request_at(b.mailbox, "b.json", "{\"doc\": null}", 2);
    request_at(b.mailbox, "d.json", "{\"other\": 1}", 4);
    // The times decide, not the names or the order of writing: c.json is written first but is
    // third by time. An object without "doc" counts as a request without a document.
    EXPECT_EQ(in::detail::take(b.mailbox), (Docs{"/一.pdf", std::nullopt, "/三.pdf", std::nullopt}));
    EXPECT_TRUE(names_in(b.mailbox).empty());
}

TEST(InstanceTake, DefectiveFilesStayInPlace) {
    Box b("take_bad");
    // Broken JSON, bytes that are not UTF-8, a wrong outer type, a wrong type of "doc", an empty
    // file and a byte order mark. Each is skipped without being deleted.
    const std::pair<const char*, const char*> bad[] = {
        {"half.json", "{\"doc\": \"/a"},   {"latin.json", "{\"doc\": \"\xff\"}"}, {"array.json", "[\"/a.pdf\"]"},
        {"number.json", "{\"doc\": 5}"},   {"object.json", "{\"doc\": {}}"},     {"empty.json", ""},
        {"bom.json", "\xEF\xBB\xBF{\"doc\": null}"},
    };
    int t = 0;
    for (auto [name, bytes] : bad) request_at(b.mailbox, name, bytes, ++t);
    // The contents are valid, so only the .tmp ending keeps this file from being taken: it marks a
    // request still being written.
    request_at(b.mailbox, "x.json.tmp", "{\"doc\": \"/写了一半.pdf\"}", ++t);
    auto before = names_in(b.mailbox);
    EXPECT_EQ(in::detail::take(b.mailbox), (Docs{std::nullopt}));  // nothing taken: once with none
    EXPECT_EQ(names_in(b.mailbox), before);

    // Time 0 makes it older than the defective files. Once a real request is found, the extra
    // entry without a document is no longer added.
    request_at(b.mailbox, "good.json", "{\"doc\": \"/好.pdf\"}", 0);
    EXPECT_EQ(in::detail::take(b.mailbox), (Docs{"/好.pdf"}));
    EXPECT_EQ(names_in(b.mailbox), before);
}

TEST(InstanceTake, MissingOrEmptyMailbox) {
    Box b("take_empty");
    // A missing folder is no error and gives the same single entry as an empty one.
    EXPECT_EQ(in::detail::take(b.mailbox), (Docs{std::nullopt}));
    fs::create_directories(b.mailbox);
    EXPECT_EQ(in::detail::take(b.mailbox), (Docs{std::nullopt}));
}

TEST(InstanceGuard, HandOffWithinOneProcess) {
    Box b("inproc");
    auto guard = in::claim(b.key, b.mailbox);
    ASSERT_TRUE(guard);
    EXPECT_TRUE(guard->has_lock());
    EXPECT_FALSE(in::claim(b.key, b.mailbox));  // the lock is taken, also for this process
    Received got;
    // The callback runs while hand_off below blocks this thread waiting for the acknowledgement,
    // which is why `got` needs its lock.
    guard->listen([&](const std::optional<std::string>& d) { got.add(d); });

    EXPECT_TRUE(in::hand_off(b.key, b.mailbox, std::string("/图纸/传动轴.pdf"), 5.0));
    EXPECT_EQ(got.wait_for(1), (Docs{"/图纸/传动轴.pdf"}));
    EXPECT_TRUE(in::hand_off(b.key, b.mailbox, std::nullopt, 5.0));
    EXPECT_EQ(got.wait_for(2), (Docs{"/图纸/传动轴.pdf", std::nullopt}));
    EXPECT_TRUE(names_in(b.mailbox).empty());

    // Closed by hand for two reasons: the next claim needs the lock free, and `got`, declared
    // after the guard, would otherwise be destroyed before the listener that writes to it.
    guard->close();
    auto again = in::claim(b.key, b.mailbox);
    EXPECT_TRUE(again);
    again->close();
}

TEST(InstanceGuard, ACallbackErrorStillDeliversTheRestAndAcknowledges) {
    Box b("raise");
    auto guard = in::claim(b.key, b.mailbox);
    ASSERT_TRUE(guard);
    auto cap = std::make_shared<Capture>();
    kv::applog::add_handler(cap);
    // Placed in the mailbox directly, and older than the one hand_off writes, so the failing
    // document is handled first.
    request_at(b.mailbox, "1.json", "{\"doc\": \"/first.pdf\"}", 1);
    Received got;
    guard->listen([&](const std::optional<std::string>& d) {
        got.add(d);
        if (d && *d == "/first.pdf") throw kv::ValueError("坏了");
    });
    // True although the first callback threw: the error is logged, the second document still
    // arrives and the acknowledgement is still sent.
    EXPECT_TRUE(in::hand_off(b.key, b.mailbox, std::string("/second.pdf"), 5.0));
    EXPECT_EQ(got.wait_for(2), (Docs{"/first.pdf", "/second.pdf"}));
    EXPECT_TRUE(cap->has("处理第二次打开的请求出错"));
    // Handlers belong to the whole process, so this one is taken out before later tests log.
    kv::applog::remove_handler(cap);
    guard->close();
}

TEST(InstanceGuard, NoListenerTimesOutAndTheNextWindowDeliversTheStaleRequestFirst) {
    Box b("stale");
    auto guard = in::claim(b.key, b.mailbox);
    ASSERT_TRUE(guard);
    // An Ack left over from an earlier run is taken when a guard is made, so it cannot
    // acknowledge a hand-off that nobody served.
    {
        auto ack = kv::platform::NamedSignal::open(in::detail::signal_names(b.mailbox).second);
        // Plays the leftover acknowledgement. Without the second claim, which uses it up, the
        // hand-off below would return true at once.
        ack->set();
        guard->close();
        guard = in::claim(b.key, b.mailbox);
        ASSERT_TRUE(guard);
    }
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(in::hand_off(b.key, b.mailbox, std::string("/旧.pdf"), 0.3));
    // 10 ms less than the 300 asked for, to leave room for rounding in the wait.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(290));
    EXPECT_EQ(names_in(b.mailbox).size(), 1u);  // the request stays

    Received got;
    guard->listen([&](const std::optional<std::string>& d) { got.add(d); });
    EXPECT_EQ(got.wait_for(1), (Docs{"/旧.pdf"}));  // the waiting signal makes the first pass
    EXPECT_TRUE(in::hand_off(b.key, b.mailbox, std::string("/新.pdf"), 5.0));
    EXPECT_EQ(got.wait_for(2), (Docs{"/旧.pdf", "/新.pdf"}));
    guard->close();
}

TEST(InstanceGuard, LockThatCannotBeMadeGivesAGuardWithoutOneAndAWarning) {
    Box b("nolock");
    fs::create_directories(b.root);
    // A plain file stands where the mailbox's parent folder belongs, so neither the mailbox nor
    // the lock beside it can be created.
    write(b.root / "打开请求", "a file where the folder should be");
    auto cap = std::make_shared<Capture>();
    kv::applog::add_handler(cap);
    auto guard = in::claim(b.key, b.mailbox);
    kv::applog::remove_handler(cap);
    // An empty result would mean that another window holds the lock. A lock that cannot be made
    // still gives a guard, so the program can start; has_lock() tells the two cases apart.
    ASSERT_TRUE(guard);
    EXPECT_FALSE(guard->has_lock());
    EXPECT_TRUE(cap->has("建不了只开一个窗口的互斥量："));
    // The mailbox cannot be written either: the hand-off raises before touching a signal.
    EXPECT_THROW(in::hand_off(b.key, b.mailbox, std::string("/a.pdf"), 0.1), kv::OsError);
    guard->close();
}

TEST(InstanceProcesses, SecondStartHandsOverAndAKilledHolderFreesTheGuard) {
    Box b("procs");
    Probe holder(KV_INSTANCE_PEER, {"hold", b.key, b.mailbox.string()});
    // The peer prints this only after listen() has returned, so the hand-offs below find a
    // listener.
    ASSERT_NE(Probe::read_for(holder.out, 5000, "ready\n").find("ready"), std::string::npos);
    EXPECT_FALSE(in::claim(b.key, b.mailbox));

    {
        Probe second(KV_INSTANCE_PEER, {"handoff", b.key, b.mailbox.string(), "/图纸/传动轴.pdf", "5"});
        EXPECT_EQ(second.wait(), 0);
    }
    // The whole output up to the line end is compared, so a document delivered twice in this read
    // would fail here.
    EXPECT_EQ(Probe::read_for(holder.out, 5000, "\n"), "doc /图纸/传动轴.pdf\n");
    {
        Probe third(KV_INSTANCE_PEER, {"handoff", b.key, b.mailbox.string(), "-", "5"});
        EXPECT_EQ(third.wait(), 0);
    }
    EXPECT_EQ(Probe::read_for(holder.out, 5000, "\n"), "none\n");
    EXPECT_TRUE(names_in(b.mailbox).empty());

    ::kill(holder.pid, SIGKILL);
    // Waits until the killed process is really gone before claiming. It had no chance to clean up,
    // so the claim succeeds only if the lock ends with its holder.
    holder.wait();
    auto guard = in::claim(b.key, b.mailbox);
    EXPECT_TRUE(guard);
    if (guard) guard->close();
}

TEST(InstanceProcesses, HeldLockWithoutListenerIsNotAcknowledged) {
    Box b("nolistener");
    auto guard = in::claim(b.key, b.mailbox);  // held here, but nobody listens
    ASSERT_TRUE(guard);
    Probe second(KV_INSTANCE_PEER, {"handoff", b.key, b.mailbox.string(), "/a.pdf", "0.4"});
    // Exit code 3 means that the peer did not get the guard and had no answer within 0.4 s. Its
    // request stays in the mailbox for a later listener.
    EXPECT_EQ(second.wait(), 3);
    EXPECT_EQ(names_in(b.mailbox).size(), 1u);
    guard->close();
}
