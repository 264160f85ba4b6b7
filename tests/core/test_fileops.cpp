#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/os/fileops.hpp"
#include "util/errors.hpp"

namespace fs = std::filesystem;

namespace {
struct FileOpsTest : ::testing::Test {
    fs::path dir;
    kv::platform::FileOps ops;
    void SetUp() override {
        const char* base = std::getenv("KV_TEST_TMP");
        dir = fs::path(base ? base : fs::temp_directory_path().string()) /
              ("fileops_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};
}  // namespace

TEST_F(FileOpsTest, WriteReadReplaceAndLimits) {
    const fs::path p = dir / "检验.json";
    ops.write_file(p, std::string("a\0b", 3));
    EXPECT_EQ(ops.read_file(p), std::string("a\0b", 3));
    ops.write_file(p, "x");  // an earlier, longer content is emptied first
    EXPECT_EQ(ops.read_file(p), "x");
    ops.write_file(p, "");
    EXPECT_EQ(ops.read_file(p), "");

    ops.write_file(p, "12345");
    EXPECT_EQ(ops.read_file(p, 5), "12345");
    EXPECT_THROW(ops.read_file(p, 4), kv::ValueError);

    EXPECT_THROW(ops.read_file(dir / "missing"), kv::FileNotFoundError);
    EXPECT_THROW(ops.read_file(dir), kv::OsError);  // a folder opens, but is no file
    EXPECT_THROW(ops.write_file(dir / "no" / "such" / "x", "1"), kv::FileNotFoundError);
    EXPECT_NO_THROW(ops.fsync_file(dir / "missing"));
}

TEST_F(FileOpsTest, LinkGivesASecondNameAndNeverReplaces) {
    const fs::path a = dir / "a", b = dir / "b";
    ops.write_file(a, "one");
    ops.link(a, b);
    EXPECT_EQ(ops.read_file(b), "one");
    EXPECT_EQ(fs::hard_link_count(a), 2u);
    ops.write_file(dir / "c", "two");
    EXPECT_THROW(ops.link(a, dir / "c"), kv::OsError);
    EXPECT_EQ(ops.read_file(dir / "c"), "two");
}

TEST_F(FileOpsTest, AppendAddsToTheEndAndFlushedFoldersStay) {
    const fs::path p = dir / "日志";
    ops.append_file(p, "one\n");
    ops.append_file(p, std::string("t\0o\n", 4));
    EXPECT_EQ(ops.read_file(p), std::string("one\nt\0o\n", 8));
    EXPECT_THROW(ops.append_file(dir / "no" / "x", "1"), kv::FileNotFoundError);
    EXPECT_NO_THROW(ops.fsync_dir(dir));
    EXPECT_THROW(ops.fsync_dir(dir / "no"), kv::FileNotFoundError);
}
