// The package writer and staging: LZMA entries, modes, refused entries, damaged archives.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include "loopback.hpp"
#include "updater/stage.hpp"
#include "updater/zipwrite.hpp"

// Packs small programs into archives, unpacks them with stage and checks what ends up on disk,
// which progress is reported and which error is raised. Sound packages come from pack_update;
// ZipWriter builds those that pack_update would not produce, such as entries with bad paths or
// file types. Python reads one archive as an independent check of the format, started through run
// with this process's environment. Trees are compared as sorted text lines from tree. Each test
// works in its own temporary folder.
extern char** environ;

using namespace kv::updater;
namespace fs = std::filesystem;

namespace {

int run(std::vector<std::string> argv, const fs::path& out_file) {
    // The pointers refer to the strings in argv, which is taken by value so that they are writable
    // and live until the child has been started.
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Sends the child's standard output to the file; its error output still goes to the test's
    // own.
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    // Does not search PATH, so the first argument must be a full path. A failure comes back as the
    // return value.
    int rc = posix_spawn(&pid, a[0], &fa, nullptr, a.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    // A child ended by a signal gives -1, the same as one that could not be started.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        // lstat describes a link itself and not its target, so a link cannot pass for a regular
        // file.
        struct stat st;
        ::lstat(e.path().c_str(), &st);
        // The mask drops the file type and keeps the permission bits, printed in decimal: 0755
        // appears as 493.
        std::string line = fs::relative(e.path(), root).generic_string() + " " + std::to_string(st.st_mode & 07777);
        if (S_ISREG(st.st_mode)) line += " " + kv::test::sha256_hex(kv::test::read_file(e.path()));
        out.push_back(line);
    }
    // Directory iteration has no fixed order, so two equal trees could otherwise differ.
    std::sort(out.begin(), out.end());
    return out;
}

// The first test guards the second, because is_empty throws when the path does not exist.
bool empty_dir(const fs::path& p) { return fs::is_directory(p) && fs::is_empty(p); }

// A package with the given extra entries after a complete program.
fs::path package_with(const fs::path& dir, const std::function<void(ZipWriter&)>& add) {
    fs::path zip = dir / "p.zip";
    ZipWriter w(zip, 0);
    w.add_bytes("Velqor/Velqor", "#!/bin/sh\n", 0100755);
    w.add_folder("Velqor/_internal/");
    // The extra entries come after the valid ones, so a refusal has to hold even when good entries
    // precede the bad one.
    add(w);
    w.finish();
    return zip;
}

}  // namespace

TEST(Stage, PackedTreeStagesEqualAndPythonReadsIt) {
    fs::path dir = kv::test::temp_dir("stage");
    fs::path prog = dir / "install";
    kv::test::make_program_tree(prog, "1.1.0");
    // A folder without files survives only if the archive has an entry for the folder itself.
    fs::create_directories(prog / "_internal" / "empty");
    ::chmod((prog / "_internal" / "lib" / "x.so").c_str(), 0600);  // modes are normalised
    ::chmod((prog / "Velqor").c_str(), 0700);
    fs::path zip = dir / "v.zip";
    pack_update(prog, zip);

    fs::path listing = dir / "listing.txt";
    // testzip returns None when every checksum matches. Each printed line holds the compression
    // type, the Unix mode from the upper 16 bits of the attributes, and the name.
    ASSERT_EQ(run({"/usr/bin/python3", "-c",
                   "import sys, zipfile\n"
                   "z = zipfile.ZipFile(sys.argv[1])\n"
                   "assert z.testzip() is None\n"
                   "for i in z.infolist(): print(i.compress_type, oct(i.external_attr >> 16), i.filename)\n",
                   zip.string()},
                  listing),
              0);
    std::string names = kv::test::read_file(listing);
    EXPECT_NE(names.find("14 0o40755 Velqor/\n"), std::string::npos) << names;
    // Type 14 is LZMA. The archive keeps the mode 0700 found on disk, so the 0755 expected after
    // unpacking is set by stage.
    EXPECT_NE(names.find("14 0o100700 Velqor/Velqor\n"), std::string::npos) << names;
    EXPECT_EQ(names.find("\n0 "), std::string::npos);
    EXPECT_LT(names.find("Velqor/_internal/config/"), names.find("Velqor/_internal/lib/"));

    // A file from an earlier attempt must be gone after staging, not mixed with the new program.
    kv::test::write_file(dir / "staging" / "old.txt", "left from before");
    std::vector<double> prog_calls;
    fs::path app = stage(zip, dir / "staging", [&](double f) { prog_calls.push_back(f); });
    EXPECT_EQ(app, dir / "staging" / "Velqor");
    EXPECT_FALSE(fs::exists(dir / "staging" / "old.txt"));
    ::chmod((prog / "_internal" / "lib" / "x.so").c_str(), 0644);
    ::chmod((prog / "Velqor").c_str(), 0755);
    // The source's two odd modes were just set to 0644 and 0755, so equality shows that stage
    // brought them to these values.
    EXPECT_EQ(tree(app), tree(prog));
    // times come back to the second (what the archive keeps)
    auto secs = [](const fs::path& p) { return std::chrono::floor<std::chrono::seconds>(fs::last_write_time(p)); };
    EXPECT_EQ(secs(app / "Velqor"), secs(prog / "Velqor"));
    // Creating files in a folder changes its time, so this holds only if the folder's time is set
    // after its contents are written.
    EXPECT_EQ(secs(app / "_internal" / "lib"), secs(prog / "_internal" / "lib"));
    // Needed before the checks below, which read the last two elements.
    ASSERT_GE(prog_calls.size(), 2u);
    EXPECT_TRUE(std::is_sorted(prog_calls.begin(), prog_calls.end()));
    EXPECT_EQ(prog_calls.back(), 1.0);
    // A package with data ends on 1.0 twice, whereas one of empty files reports it once.
    EXPECT_EQ(prog_calls[prog_calls.size() - 2], 1.0);
}

TEST(Stage, PackerRefusesLinks) {
    fs::path dir = kv::test::temp_dir("stage");
    kv::test::make_program_tree(dir / "p", "x");
    // The target is a file outside the tree, whose contents would land in the package if the link
    // were followed.
    fs::create_symlink("/etc/passwd", dir / "p" / "_internal" / "link");
    EXPECT_THROW(pack_update(dir / "p", dir / "v.zip"), kv::ValueError);
}

TEST(Stage, RefusedEntriesLeaveDestEmpty) {
    struct Case {
        std::string name;
        unsigned mode;
        std::string message;
    };
    // The first three names begin properly but contain a ".." part or a backslash. The next three
    // lie outside the program's folder, whose name is matched with its case and a forward slash.
    // The last two have good names but the file type of a link (0120000) and of a pipe (0010000).
    const std::vector<Case> cases = {
        {"Velqor/../../evil.txt", 0100644, "更新包里的路径不对：Velqor/../../evil.txt"},
        {"Velqor/..", 0100644, "更新包里的路径不对：Velqor/.."},
        {"Velqor/a\\..\\x", 0100644, "更新包里的路径不对：Velqor/a\\..\\x"},
        {"velqor/x", 0100644, "更新包里有不认识的文件：velqor/x"},
        {"Velqor\\x", 0100644, "更新包里有不认识的文件：Velqor\\x"},
        {"other.txt", 0100644, "更新包里有不认识的文件：other.txt"},
        {"Velqor/_internal/link", 0120777, "更新包里有不认识的文件：Velqor/_internal/link"},
        {"Velqor/_internal/fifo", 0010644, "更新包里有不认识的文件：Velqor/_internal/fifo"},
    };
    for (const Case& c : cases) {
        fs::path dir = kv::test::temp_dir("stage");
        // A link entry stores its target as its content, so this text makes the link case point to
        // a real file.
        fs::path zip = package_with(dir, [&](ZipWriter& w) { w.add_bytes(c.name, "/etc/passwd", c.mode); });
        try {
            stage(zip, dir / "dest");
            // Unlike FAIL, this records the failure and lets the remaining cases run.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const kv::ValueError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_TRUE(empty_dir(dir / "dest")) << c.name;
        // From dest/Velqor, two steps up lead to dir, so this is where the first case's file would
        // have landed.
        EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    }
}

TEST(Stage, IncompleteAndDamagedPackages) {
    fs::path dir = kv::test::temp_dir("stage");
    {
        fs::path zip = dir / "noint.zip";
        ZipWriter w(zip, 0);
        w.add_bytes("Velqor/Velqor", "x", 0100755);
        // Nothing is placed under _internal, and that is what makes this package incomplete.
        w.add_bytes("Velqor/readme", "", 0100644);
        w.finish();
        std::vector<double> calls;
        try {
            stage(zip, dir / "d1", [&](double f) { calls.push_back(f); });
            FAIL();
        } catch (const kv::ValueError& e) {
            EXPECT_STREQ(e.what(), "更新包不完整：缺程序文件");
        }
        // The check for completeness comes after unpacking, so here the files stay behind, unlike
        // with a refused entry.
        EXPECT_EQ(fs::file_size(dir / "d1" / "Velqor" / "readme"), 0u);
    }
    {
        // empty files only: one progress call, 1.0
        fs::path zip = dir / "empty.zip";
        ZipWriter w(zip, 0);
        w.add_bytes("Velqor/Velqor", "", 0100755);
        w.add_bytes("Velqor/_internal/a", "", 0100644);
        w.finish();
        std::vector<double> calls;
        stage(zip, dir / "d2", [&](double f) { calls.push_back(f); });
        EXPECT_EQ(calls, std::vector<double>{1.0});
    }
    {
        // one flipped byte inside the compressed data: the reader's check fails
        fs::path zip = package_with(dir, [](ZipWriter& w) { w.add_bytes("Velqor/_internal/big", std::string(200000, 'q')); });
        std::string bytes = kv::test::read_file(zip);
        // The name is first found in the entry's own header, just ahead of its data. It has 20
        // characters, so 60 bytes from its start is 40 past its end.
        std::size_t at = bytes.find("Velqor/_internal/big") + 60;
        // XOR with a value other than zero changes the byte whatever it was.
        bytes[at] ^= 0x55;
        kv::test::write_file(dir / "bad.zip", bytes);
        EXPECT_THROW(stage(dir / "bad.zip", dir / "d3"), kv::ValueError);
    }
    // A package that cannot be opened is a system error; one that opens but cannot be read as an
    // archive is a value error.
    EXPECT_THROW(stage(dir / "missing.zip", dir / "d4"), kv::OsError);
    kv::test::write_file(dir / "text.zip", "not a zip");
    EXPECT_THROW(stage(dir / "text.zip", dir / "d5"), kv::ValueError);
    // The destination is created even when the archive turns out to be unreadable.
    EXPECT_TRUE(empty_dir(dir / "d5"));
}
