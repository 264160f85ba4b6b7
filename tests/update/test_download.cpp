// Package download: source order, part files, the size and digest checks, the speed floor,
// and the retry wrapper over injected file faults.
#include <gtest/gtest.h>

#include <atomic>

#include "loopback.hpp"
#include "platform/os/fileops.hpp"
#include "updater/download.hpp"
#include "updater/download_internal.hpp"

using namespace kv::updater;
namespace fs = std::filesystem;
using kv::test::LoopbackServer;
using kv::test::Reply;

namespace {

// Repeatable noise: the same length gives the same bytes in each run, and a shorter package is a
// prefix of a longer one. Unsigned overflow wraps by definition, and the byte is taken from bit 16
// upward because the low bits of such a generator repeat quickly.
std::string package_bytes(std::size_t n) {
    std::string s(n, '\0');
    unsigned x = 12345;
    for (char& c : s) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// The manifest address stays empty because these tests call download() directly, which works from
// the base and the file name in the manifest.
Source src_of(const LoopbackServer& s, const std::string& name) { return Source{name, "", s.base() + "/"}; }

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    // Directory iteration has no defined order, so the names are sorted before tests compare them.
    std::sort(out.begin(), out.end());
    return out;
}

// File operations whose rename or remove fails a number of times.
struct FailingOps : kv::platform::FileOps {
    // Number of failures still to come; each failing call uses up one.
    int rename_failures = 0, remove_failures = 0;
    bool rename_deletes_source = false;  // the part file vanishes instead of moving
    // Attempts, counting the failed ones.
    int renames = 0, removes = 0;
    void rename(const fs::path& from, const fs::path& to) override {
        ++renames;
        // Deletes the real file and then reports it as missing, so the caller sees an error and a
        // folder that agree.
        if (rename_deletes_source) {
            fs::remove(from);
            kv::throw_os_error("改名失败", ENOENT);
        }
        // With rename_failures at 2, the first and second calls throw and the third reaches the
        // real rename.
        if (rename_failures-- > 0) kv::throw_os_error("改名失败", EACCES);
        FileOps::rename(from, to);
    }
    bool remove(const fs::path& p) override {
        ++removes;
        if (remove_failures-- > 0) kv::throw_os_error("删除失败", EACCES);
        return FileOps::remove(p);
    }
};

// Replaces the retry pause with a recorder, so tests run without waiting and can check the pauses.
// The destructor also resets the clock and the file operations, which tests install themselves;
// declare it before anything those hooks refer to.
struct Hooks {
    std::vector<double> sleeps;
    Hooks() {
        // The lambda refers to this object, so it has to be removed before the object dies.
        kv::updater::detail::set_sleep_for_tests([this](double s) { sleeps.push_back(s); });
    }
    ~Hooks() {
        kv::updater::detail::set_sleep_for_tests(nullptr);
        kv::updater::detail::set_clock_for_tests(nullptr);
        kv::platform::set_file_ops(nullptr);
    }
};

}  // namespace

TEST(Download, FirstGoodSourceWinsAndOthersAreNotAsked) {
    std::string pkg = package_bytes(700000);
    Manifest m = kv::test::manifest_for("1.1.0", "p.zip", pkg);
    LoopbackServer good, spare;
    good.set("/p.zip", Reply{200, pkg});
    spare.set("/p.zip", Reply{200, pkg});
    // The folder "work" does not exist yet; download() has to create it.
    fs::path dir = kv::test::temp_dir("dl") / "work";
    kv::test::LogCapture log;
    std::vector<double> prog;
    fs::path got = download(m, {src_of(good, "A"), src_of(spare, "B")}, dir / "p.zip",
                            [&](double f) { prog.push_back(f); });
    EXPECT_EQ(got, dir / "p.zip");
    EXPECT_EQ(kv::test::read_file(got), pkg);
    EXPECT_EQ(files_in(dir), std::vector<fs::path>{"p.zip"});
    // The second source must not receive even one request once the first has delivered.
    EXPECT_EQ(spare.hits("/p.zip"), 0);
    EXPECT_TRUE(log.has("[更新] 从「A」下载完成：p.zip"));
    // 700000 bytes in pieces of at most 262144 need at least three, hence three progress reports
    // or more.
    ASSERT_GE(prog.size(), 3u);  // pieces of at most 262144 bytes
    EXPECT_TRUE(std::is_sorted(prog.begin(), prog.end()));
    EXPECT_DOUBLE_EQ(prog.back(), 1.0);
}

TEST(Download, BadSourcesFailInTurnAndLeaveNoPartFile) {
    std::string pkg = package_bytes(300000);
    Manifest m = kv::test::manifest_for("1.1.0", "p.zip", pkg);
    std::string flipped = pkg;
    // One flipped bit keeps the size right, so the digest alone can catch it.
    flipped[1000] ^= 1;
    LoopbackServer extra, shortone, wrong, cut, good;
    // Sends 300001 bytes, one more than the manifest says; this is noticed as too large, while the
    // next source, one byte short, fails the final comparison.
    extra.set("/p.zip", Reply{200, pkg, "", 0, -1, true});
    shortone.set("/p.zip", Reply{200, pkg.substr(0, pkg.size() - 1)});
    wrong.set("/p.zip", Reply{200, flipped});
    // Declares 300000 bytes and drops the connection after 150000.
    cut.set("/p.zip", Reply{200, pkg, "", 0, 150000});
    good.set("/p.zip", Reply{200, pkg});
    fs::path dir = kv::test::temp_dir("dl");
    kv::test::LogCapture log;
    fs::path got = download(m,
                            {src_of(extra, "多"), src_of(shortone, "少"), src_of(wrong, "错"), src_of(cut, "断"),
                             Source{"无", "", "http://127.0.0.1:9/"}, src_of(good, "好")},
                            dir / "p.zip");
    EXPECT_EQ(kv::test::read_file(got), pkg);
    // Five failed sources came first, so a part file not cleaned up would show here.
    EXPECT_EQ(files_in(dir), std::vector<fs::path>{"p.zip"});
    EXPECT_TRUE(log.has("[更新] 从「多」下载失败：下载的文件比清单写的大"));
    EXPECT_TRUE(log.has("[更新] 从「少」下载失败：文件大小或校验值和清单对不上"));
    EXPECT_TRUE(log.has("[更新] 从「错」下载失败：文件大小或校验值和清单对不上"));
    // Checks just the beginning, because the reason for a broken connection is worded by the layer
    // below.
    EXPECT_TRUE(log.has("[更新] 从「断」下载失败："));
    EXPECT_TRUE(log.has("[更新] 从「无」下载失败：连不上服务器 127.0.0.1"));
}

TEST(Download, LastErrorIsRaisedAndNoSourcesIsAnError) {
    std::string pkg = package_bytes(1000);
    Manifest m = kv::test::manifest_for("1.1.0", "p.zip", pkg);
    LoopbackServer half;
    half.set("/p.zip", Reply{200, pkg.substr(0, 500)});
    fs::path dir = kv::test::temp_dir("dl");
    try {
        download(m, {Source{"无", "", "http://127.0.0.1:9/"}, src_of(half, "半")}, dir / "w" / "p.zip");
        // The first source fails to connect and the second fails the comparison, so the type
        // caught next shows that the last error is the one raised.
        FAIL();
    } catch (const kv::ValueError& e) {
        EXPECT_STREQ(e.what(), "文件大小或校验值和清单对不上");
    }
    // The folder was created, but the failed part file is gone from it.
    EXPECT_TRUE(files_in(dir / "w").empty());
    try {
        download(m, {}, dir / "empty" / "p.zip");
        FAIL();
    } catch (const kv::Error& e) {
        EXPECT_STREQ(e.what(), "没有可用的下载地址");
    }
    // The target folder is made even when there is no source to try.
    EXPECT_TRUE(fs::is_directory(dir / "empty"));
}

TEST(Download, SpeedFloorSparesTheLastSource) {
    std::string pkg = package_bytes(600000);
    Manifest m = kv::test::manifest_for("1.1.0", "p.zip", pkg);
    LoopbackServer a, b;
    a.set("/p.zip", Reply{200, pkg});
    b.set("/p.zip", Reply{200, pkg});
    // each reading of the clock advances 20 s: after the first piece 40 s have passed
    Hooks hooks;
    // Atomic, as the clock may be read from another thread than the test's.
    std::atomic<double> t{0};
    kv::updater::detail::set_clock_for_tests([&] { return t = t + 20; });
    fs::path dir = kv::test::temp_dir("dl");
    kv::test::LogCapture log;
    fs::path got = download(m, {src_of(a, "慢"), src_of(b, "末")}, dir / "p.zip");
    EXPECT_EQ(got, dir / "p.zip");
    // Both sources look equally slow to this clock. The first is given up because another follows;
    // the last may finish, since a slow download beats none.
    EXPECT_TRUE(log.has("[更新] 从「慢」下载失败：太慢"));
    EXPECT_TRUE(log.has("[更新] 从「末」下载完成：p.zip"));
}

TEST(Download, MoveFaults) {
    std::string pkg = package_bytes(5000);
    Manifest m = kv::test::manifest_for("1.1.0", "p.zip", pkg);
    LoopbackServer a;
    a.set("/p.zip", Reply{200, pkg});
    {
        // two failures, then the move goes through; an older file at dst is replaced
        Hooks hooks;
        auto ops = std::make_shared<FailingOps>();
        ops->rename_failures = 2;
        kv::platform::set_file_ops(ops);
        fs::path dir = kv::test::temp_dir("dl");
        kv::test::write_file(dir / "p.zip", "old");
        kv::test::LogCapture log;
        EXPECT_EQ(download(m, {src_of(a, "A")}, dir / "p.zip"), dir / "p.zip");
        EXPECT_EQ(kv::test::read_file(dir / "p.zip"), pkg);
        // One pause of half a second follows each of the two failures.
        EXPECT_EQ(hooks.sleeps, (std::vector<double>{0.5, 0.5}));
        // A retry that succeeds in the end leaves no failure message.
        EXPECT_FALSE(log.has("没成功"));
    }
    {
        // the move keeps failing: the verified part file is handed back
        Hooks hooks;
        auto ops = std::make_shared<FailingOps>();
        // More failures than retry() makes attempts, so the move can never succeed.
        ops->rename_failures = 100;
        kv::platform::set_file_ops(ops);
        fs::path dir = kv::test::temp_dir("dl");
        kv::test::LogCapture log;
        fs::path got = download(m, {src_of(a, "A")}, dir / "p.zip");
        // The 0 in the name is the position of the source in the list.
        EXPECT_EQ(got, dir / "p.zip.0.part");
        EXPECT_EQ(kv::test::read_file(got), pkg);
        // Six attempts with a pause between them make five pauses.
        EXPECT_EQ(ops->renames, 6);
        EXPECT_EQ(hooks.sleeps.size(), 5u);
        EXPECT_TRUE(log.has("[更新] 下好的文件改名没成功：改名失败"));
    }
    {
        // the part file vanished: that is not a successful download
        Hooks hooks;
        auto ops = std::make_shared<FailingOps>();
        ops->rename_deletes_source = true;
        kv::platform::set_file_ops(ops);
        fs::path dir = kv::test::temp_dir("dl");
        // retry() takes a missing file as done, so the move appears to succeed; download() has to
        // notice that no file is there and fail.
        EXPECT_THROW(download(m, {src_of(a, "A")}, dir / "p.zip"), kv::ValueError);
        EXPECT_TRUE(files_in(dir).empty());
    }
    {
        // a part file that cannot be deleted stays; the next source uses its own
        Hooks hooks;
        auto ops = std::make_shared<FailingOps>();
        // Six failures use up all attempts of one retry() call; removals after that work again.
        ops->remove_failures = 6;
        kv::platform::set_file_ops(ops);
        LoopbackServer bad;
        bad.set("/p.zip", Reply{200, "short"});
        fs::path dir = kv::test::temp_dir("dl");
        kv::test::LogCapture log;
        EXPECT_EQ(download(m, {src_of(bad, "坏"), src_of(a, "A")}, dir / "p.zip"), dir / "p.zip");
        // The leftover of source 0 remains beside the finished package, which shows that the
        // second source did not need that name.
        EXPECT_EQ(files_in(dir), (std::vector<fs::path>{"p.zip", "p.zip.0.part"}));
        EXPECT_TRUE(log.has("[更新] 删掉没下好的文件没成功：删除失败"));
    }
}

TEST(Retry, OnlyFileErrorsAreRetried) {
    Hooks hooks;
    int calls = 0;
    // A file that is already missing counts as success after a single call, because for a deletion
    // the goal is reached.
    EXPECT_TRUE(retry([&] { ++calls; kv::throw_os_error("x", ENOENT); }, "删"));
    EXPECT_EQ(calls, 1);
    // An exception that is no file error leaves at once, without another attempt.
    EXPECT_THROW(retry([] { throw kv::ValueError("v"); }, "删"), kv::ValueError);
    calls = 0;
    EXPECT_FALSE(retry([&] { ++calls; kv::throw_os_error("x", EACCES); }, "删"));
    EXPECT_EQ(calls, 6);
    // The recorder covers the whole test, so five pauses in total also prove that the first two
    // cases did not wait.
    EXPECT_EQ(hooks.sleeps.size(), 5u);
}
