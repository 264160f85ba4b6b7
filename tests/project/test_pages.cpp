// The pages file: recognised page models written all or nothing and read back only for the
// same PDF and recognition, and only when whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "../support/recording_ops.hpp"
#include "platform/os/fileops.hpp"
#include "project/project.hpp"
#include "tests/project/probe.hpp"

namespace fs = std::filesystem;
using namespace kv::project;
using kv::project::testing::fresh_dir;

namespace {

// Works only while a test is running, since there is no current test info otherwise. The name
// keeps the tests' folders apart.
std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// Binary mode keeps the bytes exact for comparing and patching. A file that cannot be opened gives
// an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
// Replaces the whole content. The temporary stream closes at the end of the statement, so the
// bytes can be read back at once.
void put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

const PagesKey KEY{"3f786850e387550fdab836ed7e6dc881de23001b", "recognition 1"};

// Two recognised pages: one with characters, line work and an ink grid that starts and ends
// with ink, one blank page without a grid.
std::map<int, kv::pdfio::PageData> pages() {
    kv::pdfio::PageData a;
    a.width = 841.89, a.height = 595.28;
    a.image_cover = 1.0;
    a.source = kv::pdfio::PageSource::ocr;
    kv::pdfio::Char c;
    c.text = "Ø";
    // The long fraction in x1 needs nearly all digits of a double, so a writer that rounds would
    // fail the exact comparison.
    c.x0 = 100.125, c.y0 = 200.0, c.x1 = 104.3333333333333, c.y1 = 208.5;
    c.angle = 90.0, c.size = 7.65, c.score = 0.5;
    c.note = "零读成了 Ø；换几种方式再认，结果不一样（「Ø20」 / 「020」）";
    a.chars = {c, c};
    a.chars[1].text = "2";
    // This empty note ends the character list, and the test of damaged shapes searches for that
    // ending in the file's text.
    a.chars[1].note = "";
    a.segments = {{10, 20.5, 830, 20.5}, {10, 20.5, 10, 580.25}};
    kv::pdfio::InkGrid g;
    g.cols = 5, g.rows = 3;
    // Row by row, the runs are 2 ink, 3 empty, 1 ink, 6 empty, 3 ink, together 5 * 3 = 15 cells.
    // The file writes them as [0, 2, 3, 1, 6, 3]: the count of empty cells comes first, so a grid
    // that starts with ink starts with 0.
    g.cells = {1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1};
    a.ink = g;
    kv::pdfio::PageData b;
    b.width = 595.28, b.height = 841.89;
    b.image_cover = 1.0;
    b.source = kv::pdfio::PageSource::ocr;
    // Page 1 is left out on purpose of the map, so page numbers have to be stored and cannot be
    // taken from the position in the list.
    return {{0, a}, {2, b}};
}

}  // namespace

TEST(PagesFile, ReadBackExactlyForItsKeyOnly) {
    const fs::path d = fresh_dir(test_name());
    EXPECT_TRUE(load_pages(d, KEY).empty());  // no file yet
    save_pages(d, KEY, pages());
    EXPECT_EQ(load_pages(d, KEY), pages());
    EXPECT_FALSE(fs::exists(d / (std::string(PAGES_NAME) + ".tmp")));
    // The two halves of the key are varied one at a time, so a match on just one of them is shown
    // to be not enough.
    EXPECT_TRUE(load_pages(d, {"another pdf", KEY.recognition}).empty());
    EXPECT_TRUE(load_pages(d, {KEY.pdf, "recognition 2"}).empty());
    // a grid without ink, and one that is ink throughout
    for (uint8_t cell : {0, 1}) {
        auto p = pages();
        // 15 is cols * rows, so the grid stays full while it shrinks to a single run of one kind.
        p[0].ink->cells.assign(15, cell);
        save_pages(d, KEY, p);
        EXPECT_EQ(load_pages(d, KEY), p) << int(cell);
    }
    // Saving no pages must replace the earlier file; otherwise the pages of the last loop would
    // come back.
    save_pages(d, KEY, {});
    EXPECT_TRUE(load_pages(d, KEY).empty());
}

TEST(PagesFile, ADamagedFileIsNeverTaken) {
    const fs::path d = fresh_dir(test_name());
    save_pages(d, KEY, pages());
    const fs::path file = d / std::string(PAGES_NAME);
    const std::string good = slurp(file);
    // Changes the first match in a fresh copy of the good file, so defects do not add up. Text
    // that is not found fails the test, because an unchanged file would otherwise pass for a
    // damaged one.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        const std::size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut short", good.substr(0, good.size() / 2)},
        {"empty", ""},
        {"no JSON object", "[1, 2]"},
        {"a coordinate changed", replaced("100.125", "100.126")},
        {"a character changed", replaced("\"2\"", "\"3\"")},
        {"another version", replaced("\"version\": 1", "\"version\": 2")},
        {"no digest", replaced("\"digest\"", "\"digest_\"")},
        {"bytes that are not UTF-8", replaced("Ø", "\xff")},
    };
    for (const auto& c : cases) {
        put(file, c.bytes);
        // A refused file gives an empty map, the same result as no file at all, and no exception.
        EXPECT_TRUE(load_pages(d, KEY).empty()) << c.what;
    }
    // the same defects with a digest that fits them: the shape is checked as well
    struct Shape {
        const char* what;
        std::string from, to;
        // True just for the unchanged control entry. It proves that the digest made below is
        // accepted, so the other entries are refused for their shape. With the last run dropped
        // the counts add up to 12, and with 4 in its place to 16, where the grid has 15 cells.
        bool taken = false;
    } shapes[] = {
        {"nothing changed (the digest is made as the writer makes it)", "\"page\": 0,", "\"page\": 0,", true},
        {"ink runs that do not fill the grid", "\"runs\": [0, 2, 3, 1, 6, 3]", "\"runs\": [0, 2, 3, 1, 6]"},
        {"ink runs beyond the grid", "\"runs\": [0, 2, 3, 1, 6, 3]", "\"runs\": [0, 2, 3, 1, 6, 4]"},
        {"a character without its note", ", \"\"]]", "]]"},
        {"an unknown source", "\"source\": \"ocr\"", "\"source\": \"scan\""},
        {"a coordinate that is no number", "100.125", "\"100.125\""},
        {"a page twice", "{\"page\": 2,", "{\"page\": 0,"},
    };
    for (const auto& s : shapes) {
        std::string bytes = replaced(s.from, s.to);
        // the digest of the changed pages, as a writer would have put it
        const std::size_t a = bytes.find("\"pages\": ") + 9, b = bytes.rfind(", \"digest\": ");
        ASSERT_NE(b, std::string::npos);
        const std::string digest = content_digest(bytes.substr(a, b - a));
        // Everything from the old digest on is dropped and written anew, which works as long as
        // the digest is the object's last member.
        bytes = bytes.substr(0, b) + ", \"digest\": \"" + digest + "\"}";
        put(file, bytes);
        EXPECT_EQ(load_pages(d, KEY).empty(), !s.taken) << s.what;
    }
    // untouched, the file is taken again
    put(file, good);
    // Shows that the refusals came from the bytes and that no earlier attempt left anything behind
    // that blocks a good file.
    EXPECT_EQ(load_pages(d, KEY), pages());
}

// The file takes its name only once its content is on the disk, and its folder is flushed after.
TEST(PagesFile, IsOnDiskBeforeItTakesItsName) {
    const fs::path d = fresh_dir(test_name());
    auto rec = std::make_shared<kvtest::RecordingOps>();
    // The recorder stays installed until it is replaced, so it is taken out again right after the
    // one save it should see.
    kv::platform::set_file_ops(rec);
    save_pages(d, KEY, pages());
    kv::platform::set_file_ops(nullptr);
    const fs::path file = d / std::string(PAGES_NAME);
    // The temporary name holds the process id, which matches here because the save runs in this
    // same process.
    const fs::path tmp = d / (std::string(PAGES_NAME) + "." + std::to_string(::getpid()) + ".tmp");
    // An empty string means no fault in the order; otherwise the text appears in the failure
    // message. The size tells the recorder how many bytes the file should have received.
    EXPECT_EQ(rec->order_fault(tmp, file, fs::file_size(file)), "");
}

TEST(PagesFile, AFailedSaveLeavesTheEarlierFile) {
    const fs::path d = fresh_dir(test_name());
    save_pages(d, KEY, pages());
    const std::string before = slurp(d / std::string(PAGES_NAME));
    struct FailingRename : kv::platform::FileOps {
        // Fails at the last step, when the temporary file is already complete.
        void rename(const fs::path&, const fs::path&) override { throw kv::OsError("rename failed", 5); }
    };
    struct FailingWrite : kv::platform::FileOps {
        void write_file(const fs::path& p, std::string_view bytes) override {
            // Really writes the first half before failing, so a partial temporary file is there to
            // be cleaned up.
            kv::platform::FileOps::write_file(p, bytes.substr(0, bytes.size() / 2));
            throw kv::OsError("disk full", 28);
        }
    };
    // Differs from the saved pages, so a file replaced by mistake would show in the byte
    // comparison.
    auto other = pages();
    other.erase(2);
    for (auto ops : std::vector<std::shared_ptr<kv::platform::FileOps>>{std::make_shared<FailingRename>(),
                                                                        std::make_shared<FailingWrite>()}) {
        kv::platform::set_file_ops(ops);
        EXPECT_THROW(save_pages(d, KEY, other), kv::OsError);
        // Reached even when the expectation above fails, since EXPECT_THROW does not end the test,
        // so the failing operations never leak into later tests.
        kv::platform::set_file_ops(nullptr);
        EXPECT_EQ(slurp(d / std::string(PAGES_NAME)), before);
        // The pages file must be the folder's sole entry: a leftover temporary file, whole or
        // partial, fails here.
        for (const auto& e : fs::directory_iterator(d)) EXPECT_EQ(e.path().filename().string(), PAGES_NAME);
    }
    EXPECT_EQ(load_pages(d, KEY), pages());
}
