/*
 * Checks the conversion of old .xls workbooks, from the choice of converter through the
 * LibreOffice process to the cache of converted templates, and the warnings about what an export
 * loses. Fake converters drive the order of attempts and the error texts, and shell scripts in
 * place of soffice drive exit codes, time limits and arguments. The cache tests write below the
 * template folder, so the data root is redirected to a private folder during static
 * initialisation, before a test can ask for it. The test on a real old workbook needs an installed
 * LibreOffice and is skipped without it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "export/template_files.hpp"
#include "fixtures.hpp"
#include "officeio/officeio.hpp"
#include "platform/os/process.hpp"
#include "platform/xlsx/xlsx.hpp"
#include "project/project.hpp"

namespace fs = std::filesystem;
using namespace kv::officeio;
using namespace std::chrono_literals;

namespace {

// The data folder of this test process, fixed before anything asks for it.
[[maybe_unused]] const fs::path& force_data_root = kvtest::private_data_root();

// A converter with a scripted outcome: not installed, failing with a reason, finishing without a
// file, or writing one. A reason to fail takes precedence over write.
struct Fake : Converter {
    std::string nm;
    bool installed = true;
    std::string fail;  // reason to fail with; empty: write the target
    bool write = true;
    // Not owned: the counter must outlive the converter, and null means the calls are not counted.
    int* calls = nullptr;
    Fake(std::string n, bool inst, std::string f, bool w = true) : nm(std::move(n)), installed(inst), fail(std::move(f)), write(w) {}
    std::string name() const override { return nm; }
    bool available() const override { return installed; }
    void convert(const fs::path& src, const fs::path& dst) override {
        if (calls) ++*calls;
        EXPECT_TRUE(src.is_absolute());
        EXPECT_FALSE(fs::exists(dst));  // a stale target is removed before the first attempt
        if (!fail.empty()) throw ConversionFailed(fail);
        // The ZIP signature is enough for the target to pass as a package.
        if (write) kvtest::spit(dst, "PK\x03\x04");
    }
};

// Gives the text of a ValueError, or a fixed marker when nothing is thrown, so that a missing
// error shows up as a plain mismatch. Other exceptions pass through and fail the test.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const kv::ValueError& e) {
        return e.what();
    }
    return "(no error)";
}

const std::string FAILED_HEAD = "老版 Excel（.xls）没能转换（";
const std::string FAILED_TAIL = "）：请用 Excel / WPS 打开它，「另存为」.xlsx 再选";

TEST(Officeio, AttemptOrderAndLastReason) {
    fs::path dir = kvtest::private_tmp("officeio-order");
    fs::path src = dir / "a.xls", dst = dir / "out" / "deep" / "a.xlsx";
    kvtest::spit(src, "x");
    // Each argument list builds one Fake; an omitted last argument leaves write at true.
    auto sp = [](auto... a) { return std::make_shared<Fake>(a...); };
    // The result is the name of the converter that succeeded, here the second after the first
    // failed.
    EXPECT_EQ(xls_to_xlsx(src, dst, {sp("甲", true, "坏了"), sp("乙", true, "")}), "乙");
    EXPECT_EQ(xls_to_xlsx(src, dst, {sp("甲", false, ""), sp("乙", true, "")}), "乙");  // stale dst removed
    // When all attempts fail, the message carries the last reason, trimmed. A blank reason becomes
    // a fixed phrase, and a converter that returns without a file is reported by its name.
    EXPECT_EQ(message_of([&] { xls_to_xlsx(src, dst, {sp("甲", true, " 第一 "), sp("乙", true, " 第二 ")}); }),
              FAILED_HEAD + "第二" + FAILED_TAIL);
    EXPECT_EQ(message_of([&] { xls_to_xlsx(src, dst, {sp("甲", true, "  ")}); }), FAILED_HEAD + "未知原因" + FAILED_TAIL);
    EXPECT_EQ(message_of([&] { xls_to_xlsx(src, dst, {sp("甲", true, "", false)}); }), FAILED_HEAD + "甲 没存出文件" + FAILED_TAIL);
    // Removing the output folder lets the checks below show that it is created again even when no
    // converter is available and no file results.
    fs::remove_all(dir / "out");
    EXPECT_EQ(message_of([&] { xls_to_xlsx(src, dst, {sp("甲", false, "")}); }),
              "这是老版 Excel（.xls），这台电脑上没找到 Excel 或 WPS 表格来转换：请在装了 Excel / WPS 的电脑上打开它，「另存为」.xlsx 再选");
    EXPECT_TRUE(fs::is_directory(dst.parent_path()));
    EXPECT_FALSE(fs::exists(dst));
    EXPECT_EQ(available({sp("甲", false, ""), sp("乙", true, "")}), "乙");
    EXPECT_FALSE(available({sp("甲", false, "")}).has_value());
    fs::remove_all(dir);
}

// A stand-in for soffice: a shell script in a private folder.
fs::path fake_soffice(const fs::path& dir, const std::string& body) {
    fs::path p = dir / "soffice";
    kvtest::spit(p, "#!/bin/sh\n" + body + "\n");
    // The script must be executable, since the converter starts it as a program.
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

TEST(Officeio, LibreOfficeFailures) {
    fs::path dir = kvtest::private_tmp("officeio-lo");
    fs::path src = dir / "旧 表.xls", dst = dir / "out" / "a.xlsx";
    kvtest::spit(src, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 old");
    struct Case {
        std::string script;
        const char* reason;
    } cases[] = {
        {"exit 3", "LibreOffice 出错退出（退出码 3）"},
        {"exit 0", "LibreOffice 没存出文件"},
        // a result that is no package does not count, whatever the exit status
        {"for a; do d=$o; o=$a; done; echo junk > \"$d/source.xlsx\"; exit 0", "LibreOffice 没存出文件"},
        {"echo $$ > '" + (dir / "pid").string() + "'; sleep 30", "超过 1 秒没有转完"},
    };
    // In the script that writes junk, the loop over the arguments ends with o as the last one and
    // d as the one before it, which is the output folder. The limit of 1000 ms applies to each
    // case, but only the sleeping script reaches it.
    for (const auto& c : cases) {
        auto conv = std::make_shared<LibreOfficeConverter>(1000ms, fake_soffice(dir, c.script).string());
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(message_of([&] { xls_to_xlsx(src, dst, {conv}); }), FAILED_HEAD + c.reason + FAILED_TAIL) << c.script;
        // Well below the script's sleep of 30 seconds, so passing shows that the wait was cut
        // short.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
        EXPECT_FALSE(fs::exists(dst));
        // Nothing may remain beside the target either, such as a partly written file.
        EXPECT_EQ(std::distance(fs::directory_iterator(dst.parent_path()), fs::directory_iterator{}), 0);
    }
    // the sleeping stand-in is gone with its group
    std::ifstream pidf(dir / "pid");
    int pid = 0;
    pidf >> pid;
    ASSERT_GT(pid, 0);
    // Signal 0 sends nothing and just asks whether the process exists. The end may come a little
    // after the error, so this polls up to 50 times 20 ms, about one second.
    for (int i = 0; i < 50 && ::kill(pid, 0) == 0; ++i) ::usleep(20000);
    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(st)), {});
    // A killed process that nobody has reaped still answers signal 0, so a zombie state counts as
    // gone. An empty text means that the /proc entry has vanished.
    EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos);
    fs::remove_all(dir);
}

TEST(Officeio, LibreOfficeArguments) {
    fs::path dir = kvtest::private_tmp("officeio-args");
    fs::path src = dir / "客户 表.xls", dst = dir / "out" / "a.xlsx";
    kvtest::spit(src, "old");
    fs::path log = dir / "args";
    // records its arguments, then writes a real workbook where it was told to
    std::string fixture = (kvtest::xlsx_fixtures() / "basic.xlsx").string();
    // The script logs one argument per line, then copies the fixture to source.xlsx in the folder
    // named by the next-to-last argument, the name under which the converter looks for the result.
    auto conv = std::make_shared<LibreOfficeConverter>(
        5000ms, fake_soffice(dir, "printf '%s\\n' \"$@\" > '" + log.string() +
                                      "'; for a; do d=$o; o=$a; done; cp '" + fixture + "' \"$d/source.xlsx\"")
                    .string());
    EXPECT_EQ(xls_to_xlsx(src, dst, {conv}), "LibreOffice");
    EXPECT_EQ(kvtest::slurp(dst), kvtest::slurp(fixture));
    std::istringstream in(kvtest::slurp(log));
    std::vector<std::string> a;
    for (std::string l; std::getline(in, l);) a.push_back(l);
    // The indexes below rely on this count, hence ASSERT, which stops the test before a shorter
    // list is read out of range.
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 3),
              (std::vector<std::string>{"--headless", "--norestore", "--nolockcheck"}));
    // A profile folder given as a file URL for this run keeps it apart from the user's own
    // LibreOffice profile.
    EXPECT_EQ(a[3].rfind("-env:UserInstallation=file:///", 0), 0u);
    EXPECT_EQ(a[4], "--convert-to");
    EXPECT_EQ(a[5], "xlsx");
    EXPECT_EQ(a[6], "--outdir");
    EXPECT_EQ(fs::path(a[8]).filename(), "source.xls");  // a fixed ASCII name, whatever the file's own
    EXPECT_FALSE(fs::exists(fs::path(a[8]).parent_path()));  // the private folder is removed
    fs::remove_all(dir);
}

// The cache folder's 16-character name follows the content, and the file inside it takes the
// source's name. Moving a file therefore finds the old entry, while renaming it converts again
// into the same folder.
TEST(ConversionCache, CopiesConvertsOnceAndRefuses) {
    fs::path dir = kvtest::private_tmp("cache");
    int calls = 0;
    auto counting = std::make_shared<Fake>("甲", true, "");
    counting->calls = &calls;
    std::vector<std::shared_ptr<Converter>> conv{counting};

    fs::path old = dir / "表一.xls";
    kvtest::spit(old, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "body");
    fs::path t1 = kv::tpl::converted(old, conv);
    EXPECT_EQ(t1.parent_path().parent_path(), kv::tpl::TEMPLATES() / ".转换");
    EXPECT_EQ(t1.filename(), "表一.xlsx");
    EXPECT_EQ(t1.parent_path().filename().string().size(), 16u);
    EXPECT_EQ(kv::tpl::converted(old, conv), t1);
    EXPECT_EQ(calls, 1);
    fs::create_directories(dir / "moved");
    fs::copy_file(old, dir / "moved" / "表一.xls");
    EXPECT_EQ(kv::tpl::converted(dir / "moved" / "表一.xls", conv), t1);  // moved: same entry
    fs::copy_file(old, dir / "表二.xls");
    fs::path t2 = kv::tpl::converted(dir / "表二.xls", conv);           // renamed: converted again
    EXPECT_EQ(t2.parent_path(), t1.parent_path());
    EXPECT_EQ(calls, 2);

    // an XLSX package under an .xls name is copied every time, never converted
    fs::path pk = dir / "新.XLS";
    fs::copy_file(kvtest::xlsx_fixtures() / "basic.xlsx", pk);
    fs::path t3 = kv::tpl::converted(pk, conv);
    EXPECT_EQ(t3.filename(), "新.xlsx");
    EXPECT_EQ(kvtest::slurp(t3), kvtest::slurp(pk));
    // Spoiling the cached copy proves that the next call writes it anew: a cached result taken as
    // it stands would still read "stale".
    kvtest::spit(t3, "stale");
    kv::tpl::converted(pk, conv);
    EXPECT_EQ(kvtest::slurp(t3), kvtest::slurp(pk));
    EXPECT_EQ(calls, 2);

    for (const std::string& body : {std::string("just text"), std::string()}) {
        fs::path txt = dir / "文本.xls";
        kvtest::spit(txt, body);
        // Counting entries before and after shows that a refusal leaves no folder behind. The
        // iterator throws if the template folder does not exist, so this relies on the conversions
        // above having created it.
        auto before = std::distance(fs::recursive_directory_iterator(kv::tpl::TEMPLATES()), {});
        EXPECT_EQ(message_of([&] { kv::tpl::converted(txt, conv); }), "「文本.xls」不是 Excel 文件，请选 .xlsx 或 .xls");
        EXPECT_EQ(std::distance(fs::recursive_directory_iterator(kv::tpl::TEMPLATES()), {}), before);
    }
    fs::remove_all(dir);
}

TEST(ConversionCache, RealOldWorkbook) {
    if (!kv::platform::find_program("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
    fs::path t = kv::tpl::converted(KV_SHARED_DIR "/drawings/xlsx/1.xls",
                                    {std::make_shared<LibreOfficeConverter>(kvtest::SOFFICE_LIMIT)});
    // The folder name depends on the content of the shared workbook, so replacing that file
    // changes this expected value.
    EXPECT_EQ(t, kv::tpl::TEMPLATES() / ".转换" / "e0bb4a3393288aa3" / "1.xlsx");
    EXPECT_EQ(kv::xlsx::Workbook::load(t).sheet_names(), (std::vector<std::string>{"HEADER", "Dimension", "Sand"}));
    int calls = 0;
    auto counting = std::make_shared<Fake>("甲", true, "");
    counting->calls = &calls;
    // The entry made by LibreOffice also serves a call with another converter, because the lookup
    // comes before any conversion; the counter stays at 0.
    EXPECT_EQ(kv::tpl::converted(KV_SHARED_DIR "/drawings/xlsx/1.xls", {counting}), t);
    EXPECT_EQ(calls, 0);
}

TEST(Roundtrip, PartCountsAndWarnings) {
    const fs::path& fx = kvtest::xlsx_fixtures();
    // parts() takes the bytes of a package, whereas roundtrip_warnings() takes a path. The two
    // fixtures differ only in the second count, and just the .xlsm one, where it is 1, brings the
    // macro warning; the other counts cause none.
    EXPECT_EQ(kv::tpl::parts(kvtest::slurp(fx / "objects.xlsx")), (kv::tpl::PartCounts{5, 0, 1}));
    EXPECT_EQ(kv::tpl::parts(kvtest::slurp(fx / "objects.xlsm")), (kv::tpl::PartCounts{5, 1, 1}));
    EXPECT_TRUE(kv::tpl::roundtrip_warnings(fx / "objects.xlsx").empty());
    EXPECT_TRUE(kv::tpl::roundtrip_warnings(fx / "basic.xlsx").empty());
    EXPECT_EQ(kv::tpl::roundtrip_warnings(fx / "objects.xlsm"), (std::vector<std::string>{"模板里的宏不会带到导出的表里"}));
    EXPECT_THROW(kv::tpl::roundtrip_warnings(fx / "not_zip.xlsx"), kv::ValueError);
}

}  // namespace
