// Project folders, the content digest and the folder lock, with real second processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "project/project.hpp"
#include "project/project_internal.hpp"
#include "tests/project/probe.hpp"

namespace fs = std::filesystem;
using namespace kv::project;
using kv::project::testing::fresh_dir;
using kv::project::testing::Probe;

namespace {

void put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// Starts a probe holding `dir` and waits until it holds it.
std::unique_ptr<Probe> holder(const fs::path& dir) {
    auto p = std::make_unique<Probe>(std::vector<std::string>{"hold", dir.string(), "60"});
    EXPECT_NE(Probe::read_for(p->out, 10000, "held\n").find("held"), std::string::npos);
    return p;
}

// Runs "hold DIR 0" in another process: its exit status and standard error.
std::pair<int, std::string> try_from_outside(const fs::path& dir) {
    Probe p({"hold", dir.string(), "0"});
    std::string err = Probe::read_for(p.err, 10000);
    return {p.wait(), err};
}

}  // namespace

TEST(ProjectFolders, DigestOfContentNotName) {
    fs::path d = fresh_dir(test_name());
    struct Case {
        std::string bytes, sha1;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {std::string(3u << 20, 'a') + "x", ""},  // several read pieces; checked below
    };
    for (const auto& c : cases) {
        put(d / "a.pdf", c.bytes);
        if (!c.sha1.empty()) {
            EXPECT_EQ(file_digest(d / "a.pdf"), c.sha1);
        }
        // a copy under another name in another folder: same digest, same project folder
        fs::create_directories(d / "sub");
        put(d / "sub" / "别的名字.pdf", c.bytes);
        EXPECT_EQ(file_digest(d / "sub" / "别的名字.pdf"), file_digest(d / "a.pdf"));
        EXPECT_EQ(project_dir(d / "a.pdf"), folder_for(file_digest(d / "a.pdf")));
    }
    put(d / "b.pdf", std::string(3u << 20, 'a') + "y");  // one byte changed
    EXPECT_NE(file_digest(d / "b.pdf"), file_digest(d / "a.pdf"));
    EXPECT_EQ(file_digest(d / "b.pdf").size(), 40u);

    EXPECT_EQ(folder_for("0123456789abcdef0123"), PROJECTS() / "0123456789abcdef");
    EXPECT_EQ(folder_for("abc"), PROJECTS() / "abc");
    EXPECT_EQ(PROJECTS(), DATA_DIR() / "工程");
    EXPECT_EQ(project_path(d / "a.pdf"), project_dir(d / "a.pdf") / "检验方案.json");
}

TEST(ProjectFolders, DigestRefusesFoldersAndPipesAndPassesOsErrors) {
    fs::path d = fresh_dir(test_name());
    EXPECT_THROW(file_digest(d), kv::ValueError);
    ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
    EXPECT_THROW(file_digest(d / "pipe"), kv::ValueError);  // refused at once, no waiting
    EXPECT_THROW(file_digest(d / "missing.pdf"), kv::FileNotFoundError);
}

TEST(ProjectLock, CountedHoldsAgainstARealSecondProcess) {
    fs::path d = fresh_dir(test_name()) / "深" / "工程夹";
    hold(d);  // creates the folders and the empty lock file
    ASSERT_TRUE(fs::is_regular_file(d / "打开中.lock"));
    EXPECT_EQ(fs::file_size(d / "打开中.lock"), 0u);
    hold(d);
    EXPECT_EQ(detail::hold_count(d), 2);

    // Opening and closing the lock file again in this process leaves the lock in place.
    { std::ifstream again(d / "打开中.lock"); }
    auto [rc, err] = try_from_outside(d);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(err, std::string(BUSY_MESSAGE) + "\n");

    release(d);
    EXPECT_EQ(try_from_outside(d).first, 1);  // still held once
    release(d);
    EXPECT_EQ(detail::hold_count(d), 0);
    EXPECT_EQ(try_from_outside(d).first, 0);
    release(d);  // once more than held: nothing
    release(fresh_dir(test_name() + "_never"));
    EXPECT_EQ(fs::file_size(d / "打开中.lock"), 0u);
}

TEST(ProjectLock, BusyWhileAnotherProcessHoldsAndFreeAfterItsKill) {
    fs::path d = fresh_dir(test_name());
    auto other = holder(d);
    try {
        hold(d);
        FAIL() << "hold succeeded";
    } catch (const Busy& e) {
        EXPECT_EQ(std::string(e.what()), BUSY_MESSAGE);
        EXPECT_TRUE(kv::is_user_facing(e));
    }
    EXPECT_EQ(detail::hold_count(d), 0);
    EXPECT_TRUE(fs::exists(d / "打开中.lock"));

    ::kill(other->pid, SIGKILL);
    EXPECT_EQ(other->wait(), 128 + SIGKILL);
    EXPECT_NO_THROW(hold(d));
    EXPECT_EQ(fs::file_size(d / "打开中.lock"), 0u);
    release(d);

    // A lock file deleted while nobody holds the folder is made again.
    fs::remove(d / "打开中.lock");
    hold(d);
    EXPECT_TRUE(fs::exists(d / "打开中.lock"));
    release(d);
}

TEST(ProjectLock, OtherSpellingsOfOnePathCountOnOneEntry) {
    fs::path base = fresh_dir(test_name());
    fs::path d = base / "real";
    fs::create_directories(d);
    fs::create_directory_symlink(d, base / "link");
    hold(d);
    hold(base / "link");
    hold(fs::relative(d, fs::current_path()));
    hold(d.string() + "/");
    hold(base / "real" / ".." / "real");
    EXPECT_EQ(detail::hold_count(d), 5);
    for (int i = 0; i < 5; ++i) release(base / "link");
    EXPECT_EQ(detail::hold_count(d), 0);
    EXPECT_EQ(try_from_outside(d).first, 0);

    // A folder that does not exist yet, reached through the link: the same key before and
    // after the first hold creates it.
    fs::path fresh = base / "link" / "新";
    std::string before = detail::key(fresh);
    hold(fresh);
    EXPECT_EQ(detail::key(fresh), before);
    EXPECT_EQ(before, detail::key(d / "新"));
    release(d / "新");
    EXPECT_EQ(detail::hold_count(fresh), 0);

    // Case is not folded: two folders that differ in case are two folders.
    hold(base / "Case");
    EXPECT_NO_THROW(hold(base / "case"));
    EXPECT_EQ(detail::hold_count(base / "Case"), 1);
    release(base / "Case");
    release(base / "case");
}

TEST(ProjectLock, FolderThatCannotBeMadePassesTheOsError) {
    fs::path base = fresh_dir(test_name());
    put(base / "file", "x");
    EXPECT_THROW(hold(base / "file" / "sub"), kv::OsError);
    EXPECT_EQ(detail::hold_count(base / "file" / "sub"), 0);
}
