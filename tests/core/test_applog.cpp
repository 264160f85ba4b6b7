#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/applog.hpp"
#include "util/errors.hpp"

namespace fs = std::filesystem;
using namespace kv::applog;

namespace {
const std::string kToken = "KVUP1.eyJ2IjoiMS4yIn0.c2lnbmF0dXJlX2J5dGVz";

fs::path temp_dir(const std::string& tag) {
    fs::path d = fs::temp_directory_path() / ("kv_log_" + tag + "_" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Records what reaches it, after the masking filter and formatting.
struct Capture : Handler {
    std::vector<std::string> lines;
    void emit(const std::string& line) override { lines.push_back(line); }
};
}  // namespace

TEST(Redact, TokensAndKeyBlocks) {
    const std::string key1 = "-----BEGIN RSA PRIVATE KEY-----\nMIIB\nabc\n-----END RSA PRIVATE KEY-----";
    const std::string key2 = "-----BEGIN ENCRYPTED PRIVATE KEY-----\nxyz\n-----END ENCRYPTED PRIVATE KEY-----";
    const std::string pub = "-----BEGIN PUBLIC KEY-----\nMCow\n-----END PUBLIC KEY-----";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"nothing here", "nothing here"},
        {"token " + kToken, "token <已隐去>"},
        {kToken + ".more_parts", "<已隐去>.more_parts"},
        {kToken + "==", "<已隐去>=="},
        {"KVUP1.onlyone", "KVUP1.onlyone"},
        {"kvup1.a.b", "kvup1.a.b"},
        {"xKVUP1.a.b", "xKVUP1.a.b"},
        {"9KVUP1.a.b", "9KVUP1.a.b"},
        {"_KVUP1.a.b", "_KVUP1.a.b"},
        {"中KVUP1.a.b", "中KVUP1.a.b"},
        {"-KVUP1.a.b", "-<已隐去>"},
        {".KVUP1.a.b", ".<已隐去>"},
        {"k: " + key1 + " | " + key2, "k: <已隐去> | <已隐去>"},
        {pub, pub},
    };
    for (const auto& c : cases) EXPECT_EQ(redact(c.in), c.out) << c.in;
}

TEST(Redact, FilterMasksMessageArgumentsAndExceptionText) {
    Record plain;
    plain.msg = "打开 %s";
    plain.args = std::vector<std::string>{"a.pdf"};
    EXPECT_TRUE(redact_filter(plain));
    EXPECT_EQ(plain.msg, "打开 %s");  // unchanged record keeps template and arguments
    ASSERT_TRUE(plain.args);

    Record tok;
    tok.msg = "清单 %s";
    tok.args = std::vector<std::string>{kToken};
    redact_filter(tok);
    EXPECT_EQ(tok.msg, "清单 <已隐去>");
    EXPECT_FALSE(tok.args);

    Record ex;
    ex.msg = "失败";
    try {
        throw kv::ValueError("签名不对：" + kToken);
    } catch (...) {
        ex.exc = std::current_exception();
    }
    redact_filter(ex);
    ASSERT_TRUE(ex.exc_text);
    EXPECT_EQ(ex.exc_text->find("KVUP1."), std::string::npos);
    EXPECT_NE(ex.exc_text->find("<已隐去>"), std::string::npos);

    Record kept;
    kept.exc_text = "already " + kToken;
    kept.exc = ex.exc;
    redact_filter(kept);
    EXPECT_EQ(*kept.exc_text, "already " + kToken);
}

TEST(Logging, LineFormatLevelsAndCaptureStream) {
    auto cap = std::make_shared<Capture>();
    auto console = setup(false);  // sets "src" to INFO; its console handler is not needed here
    remove_handler(console);
    add_handler(cap);
    auto log = get_logger("src.safewrite");
    log.info("值 %s 和 %d%%", "x", 3);
    log.log(DEBUG, "dropped");
    get_logger("other").error("not under src");
    ASSERT_EQ(cap->lines.size(), 1u);
    const std::string& line = cap->lines[0];
    // "YYYY-MM-DD HH:MM:SS INFO src.safewrite: 值 x 和 3%"
    ASSERT_GE(line.size(), 20u);
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[10], ' ');
    EXPECT_EQ(line[13], ':');
    EXPECT_EQ(line.substr(19), " INFO src.safewrite: 值 x 和 3%");

    cap->lines.clear();
    StreamToLog s(get_logger("src.stdout"), INFO);
    EXPECT_EQ(s.write("abc"), 3u);
    EXPECT_EQ(s.write("def\n"), 4u);
    EXPECT_EQ(s.write("one\n\n   \ntwo  \r\n  indented\t\n"), 28u);
    EXPECT_EQ(s.write("tail"), 4u);
    s.flush();
    EXPECT_EQ(s.pending(), "");
    s.write("   ");
    s.flush();
    ASSERT_EQ(cap->lines.size(), 5u);
    auto msg = [&](int i) { return cap->lines[i].substr(cap->lines[i].find(": ") + 2); };
    EXPECT_EQ(msg(0), "abcdef");
    EXPECT_EQ(msg(1), "one");
    EXPECT_EQ(msg(2), "two");
    EXPECT_EQ(msg(3), "  indented");
    EXPECT_EQ(msg(4), "tail");
    remove_handler(cap);
}

// Two lines that together fill the limit exactly: the second goes to a fresh file, so that
// log.txt never reaches the limit.
TEST(Logging, RotationAtExactlyTheLimit) {
    fs::path d = temp_dir("rot_exact");
    fs::path p = d / "log.txt";
    Record r;
    r.name = "src.test";
    r.msg = "边界上的一行";
    r.created_sec = 1767225600;
    const std::size_t line = format_record(r).size() + 1;
    auto h = make_file_handler(p, 2 * line, BACKUPS);
    h->handle(r);
    h->handle(r);
    h->close();
    EXPECT_LT(fs::file_size(p), 2 * line);
    EXPECT_EQ(fs::file_size(p), line);
    ASSERT_TRUE(fs::exists(d / "log.txt.1"));
    EXPECT_EQ(fs::file_size(d / "log.txt.1"), line);
    fs::remove_all(d);
}

TEST(Logging, RotationKeepsThreeBackupsUnderTheLimit) {
    fs::path d = temp_dir("rot");
    fs::path p = d / "log.txt";
    remove_handler(setup(false));  // "src" at INFO, without a console handler
    auto h = make_file_handler(p, MAX_BYTES, BACKUPS);
    add_handler(h);
    auto log = get_logger("src.test");
    std::string filler(180, 'x');
    std::size_t written = 0;
    for (int i = 0; written < 4'500'000; ++i) {
        log.info("第 %d 行 %s 令牌 %s", i, filler, kToken);
        written += 260;
    }
    remove_handler(h);
    h->close();
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"log.txt", "log.txt.1", "log.txt.2", "log.txt.3"}));
    for (auto& n : names) {
        EXPECT_LT(fs::file_size(d / n), MAX_BYTES) << n;
        EXPECT_EQ(slurp(d / n).find("KVUP1."), std::string::npos) << n;
    }
    fs::remove_all(d);
}

TEST(Logging, PackagedRunCapturesStandardStreams) {
    fs::path d = temp_dir("cap");
    fs::path p = d / "sub" / "log.txt";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        try {
            auto h = setup(true, p);
            std::printf("printed %d\n", 42);
            std::fflush(stdout);
            std::fprintf(stderr, "Traceback:\n  line one\n\n");
            std::fflush(stderr);
            ::usleep(200000);  // the reader threads log what they read
            teardown(h);
        } catch (...) {
            _exit(3);
        }
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    ASSERT_EQ(WEXITSTATUS(st), 0);
    std::string log = slurp(p);
    EXPECT_NE(log.find(" INFO src.stdout: printed 42\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" ERROR src.stderr: Traceback:\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" ERROR src.stderr:   line one\n"), std::string::npos) << log;
    fs::remove_all(d);
}
