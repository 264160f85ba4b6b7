// The editing session on a real drawing: construction and closing, opening a new or a saved
// plan, page access, the drawing check, the state and both exports under every failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>

#include "export/template_store.hpp"
#include "pdfio/pdfio.hpp"
#include "platform/os/fileops.hpp"
#include "project/project.hpp"
#include "project/project_internal.hpp"
#include "session/session.hpp"
#include "session/session_internal.hpp"
#include "session/workbooks.hpp"
#include "tests/project/probe.hpp"
#include "tests/session/fixtures.hpp"
#include "tests/support/failing_ops.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "util/jsonio.hpp"

namespace fs = std::filesystem;
using namespace kv::session::testing;
using namespace kv::session;
using kv::project::testing::fresh_dir;
using kv::project::testing::Probe;

namespace {

// Names and contents of the files of a folder.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // A map sorts by name, so two snapshots compare equal whatever order the directory iterator
    // returns. Subfolders are left out, so a caller that cares about them has to count entries
    // itself.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) out[e.path().filename().string()] = slurp(e.path());
    return out;
}

struct Books : ReportWorkbooks {
    std::vector<std::string> form_names() const override { return {"测试表", "坏表", "同名"}; }
    std::vector<std::string> template_names() const override { return {"客户表", "同名"}; }
    std::vector<std::string> export_form(const kv::plan::Plan& plan, const std::string& name,
                                         const fs::path& dst) const override {
        // The limits are checked before the first byte goes out, so a plan with an unsound row
        // throws here without touching dst.
        plan.check_limits();
        if (name == "坏表") {
            // The partial file is left at dst on purpose: clearing it away is the work of the
            // export that called this.
            put(dst, "half");
            throw kv::ValueError("坏表写到一半出错了");
        }
        put(dst, "form " + name);
        return {"表 " + name};
    }
    std::vector<std::string> fill_stored_template(const kv::plan::Plan& plan, const std::string& name,
                                                  const fs::path& dst) const override {
        // A name that neither list holds goes on to the base class, and the "unknown form" case
        // below relies on that ending in an exception.
        if (name != "客户表" && name != "同名") return ReportWorkbooks::fill_stored_template(plan, name, dst);
        put(dst, "template " + name);
        return {"模板 " + name};
    }
};

struct SessionTest : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fresh_dir(test_name());
        set_report_workbooks(std::make_shared<Books>());
    }
    void TearDown() override {
        set_report_workbooks(nullptr);
        set_drawing_import(nullptr);
        kv::platform::set_file_ops(nullptr);
    }
};

}  // namespace

// Follows one drawing through four stages: recognised and saved, reopened under another name,
// recognised anew while still open, and closed. The hold count of the project folder is checked at
// each stage, and the saved file's text is kept to prove which stages write.
TEST_F(SessionTest, NewPlanThenContinuedUnderAnotherName) {
    fs::path d = drawing_copy(dir);
    std::vector<std::pair<double, std::string>> reports;
    // The callback appends to reports by reference, so the list can be emptied between sessions
    // while the same progress object goes on being used.
    kv::progress::Progress prog([&](double f, const std::string& t) { reports.emplace_back(f, t); });
    std::string file_text;
    {
        Session s(d, false, prog);
        EXPECT_FALSE(s.closed());
        // The folder follows from the digest of the file's content and not from its path, which is
        // what lets the renamed copy further down find the same plan.
        EXPECT_EQ(s.dir(), kv::project::folder_for(kv::project::file_digest(d)));
        EXPECT_EQ(kv::project::detail::hold_count(s.dir()), 1);
        EXPECT_EQ(s.pdf(), d);
        EXPECT_EQ(s.plan().file, "传动轴.pdf");
        EXPECT_TRUE(s.notices().empty());
        EXPECT_EQ(s.saved_at().size(), 19u);
        // The centre is optional; a new plan must leave the constructor with all its balloons
        // placed.
        for (const auto& b : s.plan().balloons) EXPECT_TRUE(b.center);
        // Kept after the session is gone, to compare with the file after reopening and with the
        // backup after recognising again.
        file_text = slurp(s.dir() / "检验方案.json");
        EXPECT_EQ(kv::jsonio::read(file_text)["digest"], s.digest());
        ASSERT_FALSE(reports.empty());
        // Progress may stand still but must not run backwards, so equal neighbours pass. The
        // ASSERT above keeps back() off an empty list.
        for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].first, reports[i - 1].first);
        EXPECT_EQ(reports.back().first, 1.0);
        bool placing = false;
        // The fraction is compared exactly, so the placing step has to report the constant itself
        // and not a value computed close to it.
        for (const auto& [f, t] : reports) placing = placing || (f == EXTRACT_END && t == "摆放气泡");
        EXPECT_TRUE(placing);
    }
    // Closed by the destructor; a renamed copy elsewhere finds the same folder and plan.
    fs::create_directories(dir / "别处");
    fs::copy_file(d, dir / "别处" / "改名.pdf");
    // Drops the first session's reports; otherwise the loop below would find its "摆放气泡" and fail.
    reports.clear();
    Session again(dir / "别处" / "改名.pdf", false, prog);
    EXPECT_EQ(kv::project::detail::hold_count(again.dir()), 1);
    EXPECT_TRUE(again.notices().empty());
    EXPECT_EQ(again.saved_at(), kv::jsonio::read(file_text)["saved_at"].get<std::string>());
    EXPECT_TRUE(slurp(again.dir() / "检验方案.json") == file_text);  // opening saves nothing
    // The plan keeps the name it was first made under, although the file opened now is called
    // "改名.pdf".
    EXPECT_EQ(again.plan().file, "传动轴.pdf");
    // A loaded plan brings its balloon positions along, so the placing step must not run again.
    for (const auto& [f, t] : reports) EXPECT_NE(t, "摆放气泡");

    // Recognising again while it is open: counted on the same folder, a new plan saved.
    {
        // The second argument asks for a new recognition even though a saved plan exists. The
        // older session stays open on the same folder, hence a count of 2.
        Session fresh(d, true);
        EXPECT_EQ(kv::project::detail::hold_count(again.dir()), 2);
        EXPECT_TRUE(fresh.notices().empty());
        EXPECT_TRUE(slurp(fresh.dir() / "检验方案.json.bak") == file_text);  // saved anew
    }
    EXPECT_EQ(kv::project::detail::hold_count(again.dir()), 1);
    again.close();
    // Closing twice must give back one hold only. Holds are counted per folder, so a second
    // release could come off the hold of another session.
    again.close();
    EXPECT_EQ(kv::project::detail::hold_count(again.dir()), 0);
}

// Goes through the ways a constructor can fail, from a missing file to a PDF without pages, and
// checks for some of them that neither a hold nor a project folder stays behind.
TEST_F(SessionTest, ConstructionFailures) {
    const fs::path missing = dir / "没有.pdf";
    try {
        Session s(missing);
        FAIL();
    } catch (const kv::FileNotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), "找不到文件：" + missing.string());
    }
    // A folder exists but is no drawing, so it gets a different error from a missing path.
    EXPECT_THROW(Session s(dir), kv::ValueError);
    EXPECT_FALSE(fs::exists(kv::project::PROJECTS()) && !fs::is_empty(kv::project::PROJECTS()) &&
                 fs::exists(kv::project::folder_for(kv::project::content_digest(""))));

    // A failure after the hold gives back exactly the one hold it took, error unchanged.
    struct Failing : DrawingImport {
        // Only the conversion is overridden. The drawing still passes the inherited type check, so
        // the failure comes late, when the session already holds the folder.
        Working working_pdf(const fs::path&, const std::string&, const fs::path&, bool,
                            const kv::progress::Progress&) const override {
            throw kv::NotImplementedError("转换失败");
        }
    };
    fs::path d = drawing_copy(dir);
    const fs::path folder = kv::project::folder_for(kv::project::file_digest(d));
    // The test's own hold makes the count 1 beforehand. If the failed constructor kept its hold
    // the count would end at 2, and if it released twice at 0.
    kv::project::hold(folder);
    set_drawing_import(std::make_shared<Failing>());
    EXPECT_THROW(Session s(d), kv::NotImplementedError);
    EXPECT_EQ(kv::project::detail::hold_count(folder), 1);
    // Gives back the test's own hold, because the counts outlive this test within the process.
    kv::project::release(folder);

    // A drawing that is not a PDF, with the default import: refused by its type before it is
    // read, so no project folder is made or held for it.
    set_drawing_import(nullptr);
    put(dir / "图.png", "not really");
    EXPECT_THROW(Session s(dir / "图.png"), kv::NotImplementedError);
    EXPECT_FALSE(fs::exists(kv::project::folder_for(kv::project::file_digest(dir / "图.png"))));

    // A PDF without pages.
    {
        std::string pdf = "%PDF-1.4\n";
        // The cross-reference table needs the byte offset of each object, so the size is noted
        // just before the object is appended. The header line is 9 bytes long, so o1 is 9, and
        // object 1 takes 45 bytes, so o2 is 54.
        const std::size_t o1 = pdf.size();
        pdf += "1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n";
        const std::size_t o2 = pdf.size();
        pdf += "2 0 obj\n<</Type/Pages/Kids[]/Count 0>>\nendobj\n";
        const std::size_t xref = pdf.size();
        char buf[128];
        pdf += "xref\n0 3\n0000000000 65535 f \n";
        // An entry of the table must be exactly 20 bytes: ten digits, a space, five digits, a
        // space, the letter, a space and the newline. The two together take 40 of the 128 bytes in
        // buf.
        std::snprintf(buf, sizeof buf, "%010zu 00000 n \n%010zu 00000 n \n", o1, o2);
        pdf += buf;
        pdf += "trailer\n<</Size 3/Root 1 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        put(dir / "空.pdf", pdf);
    }
    try {
        // The file is well formed and merely has no pages, so the session's own message is
        // expected. The second handler reports the text of any other exception, which tells more
        // than an uncaught one.
        Session s(dir / "空.pdf");
        FAIL();
    } catch (const kv::ValueError& e) {
        EXPECT_STREQ(e.what(), "图纸里没有页面");
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
}

// A PDF that cannot be a drawing is refused at opening: one whose page tree lists a page more
// often than a drawing has pages, and one whose pages only one of the PDF libraries finds (it
// would open, but its ballooned copy could never be written).
TEST_F(SessionTest, APdfThatCannotBeADrawingIsRefusedAtOpening) {
    const fs::path many = dir / "同一页.pdf", damaged = dir / "坏了.pdf";
    // One page beyond the limit, the smallest count that has to be refused.
    kvtest::repeated_page_pdf(many.string(), kv::pdfio::MAX_PAGES + 1);
    kvtest::damaged_copy((fs::path(KV_SOURCE_DIR) / "data/drawings/传动轴.pdf").string(), damaged.string());
    // The messages spell out 201 and 200, so a change of MAX_PAGES needs a change here as well.
    const std::pair<fs::path, std::string> cases[] = {
        {many, "图纸有 201 页，超过了能打开的 200 页（可能是文件结构被改坏了，同一页被列了很多遍）：" + many.string()},
        {damaged, "PDF 文件已损坏（页面结构读不全，打开后也导不出气泡图），请用原来的软件重新导出 PDF：" + damaged.string()},
    };
    for (const auto& [pdf, message] : cases) {
        SCOPED_TRACE(pdf.filename().string());
        try {
            Session s(pdf);
            // Not FAIL, which would return from the test and leave the second file untried.
            ADD_FAILURE();
        } catch (const kv::ValueError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

// A second process opens the drawing first; this one must get Busy while that process lives and
// succeed once it has ended.
TEST_F(SessionTest, BusyWhileAnotherProcessHasTheDrawing) {
    fs::path d = drawing_copy(dir);
    Probe other(KV_EDIT_DRAWING, {d.string()});
    // Waits for the other program's line saying it has the drawing open. Without this the session
    // below might come first and open without hindrance.
    ASSERT_NE(Probe::read_for(other.out, 20000, "\n").find("\"ok\": true"), std::string::npos);
    try {
        Session s(d);
        FAIL();
    } catch (const kv::project::Busy&) {
    }
    // The end of its input makes the other program finish. Its exit is awaited before the second
    // attempt, so the drawing is free by then.
    other.close_input();
    EXPECT_EQ(other.wait(), 0);
    EXPECT_NO_THROW(Session s(d));
}

// Edits a saved plan by hand to reach states the session would not save itself, then opens it
// three times: with the edit, with a new recognition, and with the file broken.
TEST_F(SessionTest, LoadedPlanLosesConfirmationOfUnsoundLimitsAndRecoveryNotes) {
    fs::path d = drawing_copy(dir);
    fs::path folder;
    {
        Session s(d);
        folder = s.dir();
    }
    const fs::path pf = folder / "检验方案.json";
    kv::jsonio::Json j = kv::jsonio::read(slurp(pf));
    j["plan"]["characteristics"][0]["confirmed"] = true;
    // The lower limit 100 lies above the upper limit 1, so this row's confirmation cannot stand.
    // The second row is confirmed with its limits untouched and shows that only the unsound one
    // loses its mark.
    j["plan"]["characteristics"][0]["lsl"] = 100.0;
    j["plan"]["characteristics"][0]["usl"] = 1.0;
    j["plan"]["characteristics"][1]["confirmed"] = true;
    const std::string edited = kv::jsonio::write(j, {.indent = 1, .newline = "\r\n"});
    put(pf, edited);
    {
        Session s(d);
        EXPECT_FALSE(s.plan().characteristics[0].confirmed);
        EXPECT_TRUE(s.plan().characteristics[1].confirmed);
        // The confirmation is dropped in memory only; opening must leave the file exactly as it
        // was edited, line ends included.
        EXPECT_EQ(slurp(pf), edited);
        // exports refuse the unsound row before writing anything
        put(dir / "a.pdf", "old pdf");
        // One target exists and the other does not, so both an overwritten file and a newly made
        // one would be noticed.
        EXPECT_THROW(s.export_both(dir / "a.pdf", dir / "a.xlsx", "测试表"), kv::ValueError);
        EXPECT_EQ(slurp(dir / "a.pdf"), "old pdf");
        EXPECT_FALSE(fs::exists(dir / "a.xlsx"));
    }
    // A broken plan file beside its backup: the backup's plan, and the note first in warnings.
    {
        Session s(d, true);  // a save that makes the edited file the backup
    }
    // A lone brace is not valid JSON, so reading fails and the session has to turn to the backup
    // that the previous block made.
    put(pf, "{");
    Session s(d);
    ASSERT_EQ(s.notices().size(), 1u);
    EXPECT_NE(s.notices()[0].find("已用上一次保存的备份打开"), std::string::npos);
    EXPECT_EQ(s.state()["warnings"][0], s.notices()[0]);
}

// Checks page access at both ends of the range, then what drawing() does when the file on disk has
// been changed, removed and put back.
TEST_F(SessionTest, PagesAndTheDrawingCheck) {
    fs::path d = drawing_copy(dir);
    const std::string bytes = slurp(d);
    Session s(d);
    ASSERT_NE(s.page_data(0), nullptr);
    EXPECT_EQ(s.page(), s.page_data(0));
    // The sample has one page, so 1 is just past the end and -1 just before the start. Messages
    // count pages from one: index 1 gives "第 2 页" and -1 gives "第 0 页".
    for (long long bad : {1LL, -1LL}) {
        try {
            s.page_data(bad);
            FAIL();
        } catch (const kv::ValueError& e) {
            EXPECT_EQ(std::string(e.what()), "没有第 " + std::to_string(bad + 1) + " 页");
        }
    }
    // An unconverted PDF comes back as the bytes themselves and not as a path, so a caller works
    // on the very content that was compared.
    kv::pdfio::PdfSource src = s.drawing();
    ASSERT_TRUE(src.is_bytes());
    EXPECT_EQ(src.bytes(), bytes);

    const std::string changed = "图纸「传动轴.pdf」在打开以后被改过或换成了别的版本，导出的气泡图、检验表会和它对不上。"
                                "请重新打开这张图纸（会按现在的文件重新识别）";
    // One byte more is enough, since the whole content is compared and not only the name.
    put(d, bytes + "x");
    try {
        s.drawing();
        FAIL();
    } catch (const kv::ValueError& e) {
        EXPECT_EQ(e.what(), changed);
    }
    // A missing file gets a message of its own, which names the path and the likely reasons, so it
    // is not mistaken for a changed drawing.
    fs::remove(d);
    try {
        s.drawing();
        FAIL();
    } catch (const kv::ValueError& e) {
        EXPECT_EQ(std::string(e.what()), "读不到图纸文件 " + d.string() + "（可能被移走、改名或删掉了），请重新打开图纸");
    }
    put(d, bytes);  // restored byte for byte: passes again
    EXPECT_NO_THROW(s.drawing());
}

// With a converted drawing two files are in play: the check looks at the original picture, while
// the caller receives the working PDF made from it.
TEST_F(SessionTest, ConvertedDrawingIsCheckedButTheWorkingPdfIsHandedOut) {
    // Accepts any file type and passes off a ready-made sample as the result of the conversion,
    // with a note as a real import may give one.
    struct Converting : DrawingImport {
        fs::path sample;
        void check_type(const fs::path&) const override {}
        Working working_pdf(const fs::path&, const std::string&, const fs::path& dir, bool,
                            const kv::progress::Progress&) const override {
            fs::create_directories(dir);
            // Overwriting is allowed because copy_file otherwise throws when the target is already
            // in the project folder.
            fs::copy_file(sample, dir / "图纸.pdf", fs::copy_options::overwrite_existing);
            return {dir / "图纸.pdf", {"第 1 页 已转正"}};
        }
    };
    auto conv = std::make_shared<Converting>();
    conv->sample = drawing_copy(dir, "sample.pdf");
    set_drawing_import(conv);
    put(dir / "图.png", "picture bytes");
    Session s(dir / "图.png");
    EXPECT_EQ(s.plan().file, "图.png");
    ASSERT_FALSE(s.plan().warnings.empty());
    EXPECT_EQ(s.plan().warnings[0], "第 1 页 已转正");
    kv::pdfio::PdfSource src = s.drawing();
    // The picture's bytes would be no use to a PDF reader, so a path is handed out here where a
    // plain PDF gives bytes.
    EXPECT_FALSE(src.is_bytes());
    EXPECT_EQ(src.path(), (s.dir() / "图纸.pdf").string());
    // The working PDF is untouched and still readable, yet the export must be refused, because the
    // picture it came from is no longer the same.
    put(dir / "图.png", "another picture");
    EXPECT_THROW(s.drawing(), kv::ValueError);
}

// An export of two files must replace both or leave both as they were. The first part makes good
// exports, which then serve as the old content that each failing case has to preserve.
TEST_F(SessionTest, ExportsBothOrNeither) {
    fs::path d = drawing_copy(dir);
    const std::string bytes = slurp(d);
    fs::path out = dir / "out";
    fs::create_directories(out);
    Session s(d);
    const fs::path pdf = out / "传动轴_气泡图.pdf", xlsx = out / "传动轴_测试表.xlsx";
    s.confirm_all(true);  // the writer's notes alone
    EXPECT_EQ(s.export_both(pdf, xlsx, "测试表"), std::vector<std::string>{"表 测试表"});
    EXPECT_EQ(slurp(pdf).substr(0, 5), "%PDF-");
    EXPECT_EQ(slurp(xlsx), "form 测试表");
    // a built-in form beats a stored template of the same name; a template by name
    EXPECT_EQ(s.export_xlsx(xlsx, "同名"), std::vector<std::string>{"表 同名"});
    EXPECT_EQ(s.export_both(pdf, xlsx, "客户表"), std::vector<std::string>{"模板 客户表"});
    EXPECT_EQ(s.export_pdf(out / "单独.pdf"), out / "单独.pdf");

    // the step that keeps a target's old content aside, and the one that puts the new one in
    auto aside = [](const fs::path& t) { return [t](const fs::path& from, const fs::path&) { return from == t; }; };
    auto onto = [](const fs::path& t) { return [t](const fs::path&, const fs::path& to) { return to == t; }; };
    // Empty functions and an empty ops_kind mean that the step is skipped, so a case names only
    // what it disturbs.
    struct Case {
        std::string what;
        std::string form;
        std::function<void()> before, after;
        std::string ops_kind;
        std::function<bool(const fs::path&, const fs::path&)> ops_when;
    };
    const Case cases[] = {
        {"drawing changed", "测试表", [&] { put(d, bytes + "x"); }, [&] { put(d, bytes); }},
        {"unknown form", "没有这个表", {}, {}},
        {"form fails halfway", "坏表", {}, {}},
        {"workbook aside", "测试表", {}, {}, "link", aside(xlsx)},
        {"workbook in", "测试表", {}, {}, "rename", onto(xlsx)},
        {"drawing aside", "测试表", {}, {}, "link", aside(pdf)},
        {"drawing in", "测试表", {}, {}, "rename", onto(pdf)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the output folder is recorded, with both targets and "单独.pdf" in it. Comparing
        // names and contents catches a lost old file, a half-swapped pair and a temporary left
        // lying about.
        const auto before = snapshot(out);
        if (c.before) c.before();
        // A new object for each case, because FailingOps fails just once. That is also what lets
        // the undoing steps after the failure use the same kind of call with success.
        if (!c.ops_kind.empty()) kv::platform::set_file_ops(std::make_shared<kvtest::FailingOps>(c.ops_kind, c.ops_when));
        EXPECT_ANY_THROW(s.export_both(pdf, xlsx, c.form));
        kv::platform::set_file_ops(nullptr);
        // The drawing is put back before the next case, which would otherwise fail for the wrong
        // reason.
        if (c.after) c.after();
        EXPECT_EQ(snapshot(out), before);
    }
    // Neither target there yet and the drawing's swap fails: the new workbook goes again.
    fs::remove(pdf);
    fs::remove(xlsx);
    // There is no old content to restore this time, so undoing means deleting the workbook. The
    // rename onto the PDF fails with the default EACCES, hence PermissionError.
    kv::platform::set_file_ops(std::make_shared<kvtest::FailingOps>("rename", onto(pdf)));
    EXPECT_THROW(s.export_both(pdf, xlsx, "测试表"), kv::PermissionError);
    kv::platform::set_file_ops(nullptr);
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_FALSE(fs::exists(xlsx));
}

// Ordinary failures of the file system at an export say, for people, what could not be written,
// where and why, and leave nothing behind; a folder standing where a file goes is refused and
// stays as it was.
TEST_F(SessionTest, ExportFailuresOfTheFileSystemNameTheFolder) {
    fs::path d = drawing_copy(dir);
    const fs::path out = dir / "out", a_file = dir / "是文件";
    fs::create_directories(out);
    put(a_file, "x");
    Session s(d);
    // The name has 250 + 14 = 264 bytes in UTF-8, more than the 255 that common Linux file systems
    // allow, so the system itself refuses it and nothing needs to be injected.
    const std::string long_name = std::string(250, 'a') + "_气泡图.pdf";
    struct Case {
        std::string what;
        fs::path pdf;
        int injected;  // the code of the first write in `out` that fails, 0 for none
        std::string message;
        int at = 1;  // which write in `out` fails: the 1st tries the workbook's temporary, the 3rd writes the PDF
    };
    // The message names the files that could not be written: the workbook alone when the first
    // write fails, both when the third does. The last two cases fail by themselves, one because a
    // regular file stands where the folder should be.
    const Case cases[] = {
        {"disk full", out / "传动轴_气泡图.pdf", ENOSPC,
         "「传动轴_测试表.xlsx」写不进文件夹 " + out.string() + "：磁盘已满"},
        {"disk full while writing", out / "传动轴_气泡图.pdf", ENOSPC,
         "「传动轴_测试表.xlsx」、「传动轴_气泡图.pdf」写不进文件夹 " + out.string() + "：磁盘已满", 3},
        {"read-only disk", out / "传动轴_气泡图.pdf", EROFS,
         "「传动轴_测试表.xlsx」写不进文件夹 " + out.string() + "：磁盘只读"},
        {"folder not writable", out / "传动轴_气泡图.pdf", EACCES,
         "「传动轴_测试表.xlsx」写不进文件夹 " + out.string() + "：没有权限"},
        {"a file for the folder", a_file / "传动轴_气泡图.pdf", 0,
         "「传动轴_测试表.xlsx」写不进文件夹 " + a_file.string() + "：路径中有一段不是文件夹"},
        {"name too long", out / long_name, 0, "「" + long_name + "」写不进文件夹 " + out.string() + "：路径太长"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The workbook goes beside the PDF, so the case with a file for a folder affects both
        // targets.
        const fs::path xlsx = c.pdf.parent_path() / "传动轴_测试表.xlsx";
        // Starts from zero for each case. The predicate below holds a reference to it, so the
        // operations must be reset before the loop body ends.
        int writes = 0;
        // The folder is tested before the counter is raised, so writes elsewhere, such as in the
        // project folder, do not count. With at = 3 the first two writes into out succeed and the
        // third fails.
        if (c.injected)
            kv::platform::set_file_ops(std::make_shared<kvtest::FailingOps>(
                "write_file",
                [&](const fs::path& p, const fs::path&) { return p.parent_path() == out && ++writes == c.at; },
                c.injected));
        // Stays empty when nothing is thrown, so an export that wrongly succeeds fails the
        // comparison below.
        std::string message;
        try {
            // The long name is exported alone, which is why its message names no workbook.
            if (c.pdf.filename() == long_name) s.export_pdf(c.pdf);
            else s.export_both(c.pdf, xlsx, "测试表");
        } catch (const kv::StorageError& e) { message = e.what(); }
        kv::platform::set_file_ops(nullptr);
        EXPECT_EQ(message, c.message);
        EXPECT_TRUE(fs::is_empty(out));
    }

    // a folder named like the drawing's export is not moved aside
    const fs::path pdf = out / "传动轴_气泡图.pdf", xlsx = out / "传动轴_测试表.xlsx";
    fs::create_directories(pdf);
    put(pdf / "里面.txt", "kept");
    std::string message;
    try {
        s.export_both(pdf, xlsx, "测试表");
    } catch (const kv::StorageError& e) { message = e.what(); }
    EXPECT_EQ(message, "「" + pdf.string() + "」是一个文件夹，不能换成文件：请换个文件夹，或把它改名后再试");
    EXPECT_EQ(slurp(pdf / "里面.txt"), "kept");
    EXPECT_EQ(snapshot(out).size(), 0u);  // no workbook either, and nothing moved aside
    // The snapshot skips folders, so the entries are counted too: the one left must be the folder
    // that stood there from the start.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

// Pins the shape of the state: its keys and their order, the sizes of its entries and the rounding
// of its coordinates. A field added to a row, a balloon or the header has to be counted here too.
TEST_F(SessionTest, StateKeysAndEntries) {
    fs::path d = drawing_copy(dir);
    Session s(d);
    const Json st = s.state();
    std::vector<std::string> keys;
    // Keys are compared in the order they are stored, and that order is not alphabetical, so the
    // state has to keep its keys in the order of insertion.
    for (auto it = st.begin(); it != st.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"file", "path", "kind", "page", "pages", "views", "zones", "rows",
                                              "balloons", "tech", "header", "tolerance", "stats", "warnings",
                                              "saved_at", "forms", "templates", "balloon_shape",
                                              "balloon_outline"}));
    EXPECT_EQ(st["kind"], "A");
    EXPECT_EQ(st["path"], d.string());
    EXPECT_EQ(st["rows"][0].size(), 30u);
    EXPECT_EQ(st["balloons"][0].size(), 10u);
    EXPECT_EQ(st["header"].size(), 10u);
    EXPECT_EQ(st["header"].begin().key(), "公司名称");
    EXPECT_EQ(st["tolerance"]["line"], "按图纸技术要求：GB/T 1804-m");
    EXPECT_EQ(st["forms"], Json::array({"测试表", "坏表", "同名"}));
    EXPECT_EQ(st["templates"], Json::array({"客户表", "同名"}));
    EXPECT_EQ(st["stats"]["rows"], st["rows"].size());
    EXPECT_EQ(st["stats"]["balloons"], st["balloons"].size());
    std::vector<std::string> labels;
    for (const auto& r : st["rows"]) labels.push_back(r["label"]);
    // An ASSERT, because labels[15] is read below. Dimensions are numbered 1 to 15 here, and the
    // requirement after them begins a count of its own as "技1".
    ASSERT_GE(labels.size(), 16u);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(labels[static_cast<std::size_t>(i)], std::to_string(i + 1));
    EXPECT_EQ(labels[15], "技1");
    for (const auto& t : st["tech"]) EXPECT_EQ(t.size(), 4u);
    // Outline coordinates carry at most four decimals; rounding one again must give the identical
    // number.
    for (const auto& v : st["balloon_outline"])
        for (const auto& x : v) EXPECT_EQ(x.get<double>(), std::nearbyint(x.get<double>() * 1e4) / 1e4);
    for (const auto& r : st["rows"]) {
        // A row may have no outline at all, which the state shows as null.
        if (r["poly"].is_null()) continue;
        // Two decimals here, tested with a small margin because the product is inexact: 0.29 * 100
        // comes out as 28.999999999999996.
        for (const auto& p : r["poly"])
            for (const auto& x : p) EXPECT_NEAR(x.get<double>() * 100, std::nearbyint(x.get<double>() * 100), 1e-6);
    }
    EXPECT_EQ(s.state(), st);  // changes nothing
}

TEST(SessionRules, ToleranceLineTable) {
    using kv::plan::GeneralTolerance;
    // Builds the same tolerance with only the two flags differing, so the flags alone decide which
    // wording comes out.
    auto gt = [](bool declared, bool chosen) {
        GeneralTolerance g;
        g.standard = "GB/T 1804";
        g.grade = "m";
        g.declared = declared;
        g.chosen_by_user = chosen;
        return g;
    };
    struct Case {
        std::optional<GeneralTolerance> gt;
        std::optional<Json> setting;
        std::string line;
    };
    // Declared on the drawing through a table of its own, so the expected line speaks of the table
    // and names no standard such as GB/T 1804-m.
    GeneralTolerance noted{std::nullopt, std::nullopt, true, false, std::nullopt};
    noted.table = kv::tolerance::OwnTable{};
    noted.source = std::string(kv::tolerance::NOTE_SOURCE);
    // Without a tolerance the setting decides: "none" is a choice somebody made, while no setting
    // means the question is still open. With one, a declaration on the drawing, a user's choice
    // and a mere assumption each get their own sentence, and only the last asks for confirmation.
    const Case cases[] = {
        {noted, std::nullopt, "按图纸注明：未注公差表"},
        {std::nullopt, Json("none"), "已选择不补：未标公差的尺寸只记录、不判定"},
        {std::nullopt, std::nullopt, "图纸未声明未注公差，也未选择：未标公差的尺寸只记录、不判定"},
        {gt(true, false), std::nullopt, "按图纸技术要求：GB/T 1804-m"},
        {gt(false, true), Json{{"standard", "GB/T 1804"}, {"grade", "m"}}, "图纸未声明，按选定的 GB/T 1804-m 补公差"},
        {gt(false, false), std::nullopt, "图纸未声明，暂按 GB/T 1804-m 补公差，请确认"},
    };
    for (const auto& c : cases) {
        kv::plan::Plan p;
        p.general_tolerance = c.gt;
        p.tol_setting = c.setting;
        EXPECT_EQ(tolerance_line(p), c.line);
    }
}

// Shows when the note about image recognition gives way to the one saying that nothing was
// recognised: a page of a kind other than A is present and the plan has no dimension row.
TEST(SessionRules, ScannedPageWarning) {
    using kv::dimensions::ExtractResult;
    using kv::dimensions::PageKind;
    auto results = [](std::vector<PageKind> kinds) {
        std::vector<ExtractResult> out;
        for (auto k : kinds) {
            ExtractResult r;
            r.kind = k;
            out.push_back(r);
        }
        return out;
    };
    kv::plan::Plan p;
    p.warnings = {"尺寸来自图像识别，请核对", "图框不全"};
    kv::plan::Characteristic tech;
    // A technical requirement is a row but not a dimension, so it must not hide that the scan
    // yielded none.
    tech.origin = kv::plan::Origin::tech;
    p.characteristics = {tech};
    const std::vector<std::string> notes = {"备份打开"};
    const std::string SCAN = "扫描件 / 图片未识别到尺寸（可能模糊或字过小），请在图纸上右键「框选补漏」";
    // The page of kind B brings in the new text where the recognition warning stood. The session's
    // own notes stay in front and the unrelated warning is kept.
    EXPECT_EQ(detail::shown_warnings(results({PageKind::A, PageKind::B}), p, notes),
              (std::vector<std::string>{"备份打开", SCAN, "图框不全"}));
    // With nothing but a page of kind A the plan's warnings pass through unchanged.
    EXPECT_EQ(detail::shown_warnings(results({PageKind::A}), p, notes),
              (std::vector<std::string>{"备份打开", "尺寸来自图像识别，请核对", "图框不全"}));
    kv::plan::Characteristic dim;
    dim.origin = kv::plan::Origin::dimension;
    p.characteristics.push_back(dim);  // also a row still empty, or one only parked
    // One dimension row is enough to keep the original warning, even on a page of kind C.
    EXPECT_EQ(detail::shown_warnings(results({PageKind::C}), p, {}),
              (std::vector<std::string>{"尺寸来自图像识别，请核对", "图框不全"}));
}

// The export's summary ends with the rows the inspector has still to confirm, counted as the
// table's counts are, and of these the ones to look at; it stops nothing.
TEST_F(SessionTest, ExportSummarySaysWhatIsStillToConfirm) {
    Session s(drawing_copy(dir));
    const fs::path pdf = dir / "a.pdf", xlsx = dir / "a.xlsx";
    const Json first = s.state();
    // At least three rows, so that some remain unconfirmed besides the two that are picked by
    // their ids.
    ASSERT_GT(first["rows"].size(), 2u);
    const long long plain = first["rows"][0]["id"], doubtful = first["rows"][1]["id"];
    s.update(doubtful, "raw", "见图");  // a text that reads as no dimension: a row to look at
    const Json stats = s.state()["stats"];
    ASSERT_EQ(stats["attention"], 1);
    EXPECT_EQ(s.export_both(pdf, xlsx, "测试表"),
              (std::vector<std::string>{"表 测试表", std::to_string(stats["unconfirmed"].get<int>()) +
                                                         " 项还没确认，其中要看一下 1 项"}));
    EXPECT_TRUE(fs::exists(xlsx));
    s.confirm_all(true);
    // Everything was confirmed just before, the doubtful row included, so taking back one plain
    // row gives "1 项还没确认" without the part about looking.
    s.update(plain, "confirmed", false);
    EXPECT_EQ(s.export_xlsx(xlsx, "客户表"), (std::vector<std::string>{"模板 客户表", "1 项还没确认"}));
    // The second row taken back is the doubtful one: two are open now and one of them needs a
    // look.
    s.update(doubtful, "confirmed", false);
    EXPECT_EQ(s.export_xlsx(xlsx, "测试表"), (std::vector<std::string>{"表 测试表", "2 项还没确认，其中要看一下 1 项"}));
    s.confirm_all(true);
    EXPECT_EQ(s.export_xlsx(xlsx, "测试表"), std::vector<std::string>{"表 测试表"});
}

TEST_F(SessionTest, InstalledWorkbooksOfferTheFormsAndTheStoredTemplates) {
    set_report_workbooks(std::make_shared<InstalledWorkbooks>());
    // The mapping says on which sheet and from which row the items go, and which column takes
    // which field; a null rows_per_page sets no page size.
    kv::tpl::Mapping m = kv::tpl::Mapping::from_dict(kv::jsonio::read(
        R"({"name": "客户表", "sheet": "WACKER", "header": {}, "detail_row": 20,
            "detail": {"no": "A", "raw": "B", "usl": "C", "lsl": "D"}, "rows_per_page": null, "blocks": []})"));
    kv::tpl::save_template(fs::path(KV_SHARED_DIR) / "drawings/xlsx/2.xlsx", m);
    fs::path d = drawing_copy(dir);
    Session s(d);
    const Json st = s.state();
    ASSERT_FALSE(st["forms"].empty());
    EXPECT_EQ(st["templates"], Json::array({"客户表"}));
    const std::string form = st["forms"][0];
    EXPECT_FALSE(s.export_both(dir / "a.pdf", dir / "a.xlsx", form).empty());
    // A workbook in xlsx format is a ZIP archive, and those begin with the letters PK.
    EXPECT_EQ(slurp(dir / "a.xlsx").substr(0, 2), "PK");
    EXPECT_FALSE(s.export_both(dir / "b.pdf", dir / "b.xlsx", "客户表").empty());
    EXPECT_EQ(slurp(dir / "b.xlsx").substr(0, 2), "PK");
    // every road says how many items went out: a balloon area that leaves rows out, no general
    // tolerance filled in, a built-in form and a customer template
    const Json before = s.state();
    Json one;  // around the first dimension's callout: one row stays with the requirements
    for (const auto& r : before["rows"])
        if (r["origin"] == "dimension" && one.is_null()) {
            const Json& b = r["bbox"];
            // One unit of margin on each side, so the callout lies well inside the area and not on
            // its edge.
            one = Json::array({b[0].get<double>() - 1, b[1].get<double>() - 1, b[2].get<double>() + 1, b[3].get<double>() + 1});
        }
    ASSERT_EQ(s.add_zone(one, 0), 1);
    s.set_tolerance("none");
    const std::string items = std::to_string(s.state()["stats"]["rows"].get<int>());
    // The area must really have left rows out. With equal counts the summaries could quote the old
    // number and nobody would notice.
    ASSERT_LT(s.state()["stats"]["rows"].get<int>(), before["stats"]["rows"].get<int>());
    for (const auto& [name, count] : {std::pair<std::string, std::string>{form, form + "共 " + items + " 项，分 "},
                                      {"客户表", "明细 " + items + " 项，"}}) {
        const auto notes = s.export_xlsx(dir / "d.xlsx", name);
        ASSERT_FALSE(notes.empty()) << name;
        // Only the beginning is compared: rfind with position 0 can match nowhere but at the
        // start.
        EXPECT_TRUE(notes[0].rfind(count, 0) == 0) << notes[0];
    }
    try {
        s.export_xlsx(dir / "c.xlsx", "没有这个表");
        FAIL();
    } catch (const kv::ValueError& e) {
        EXPECT_STREQ(e.what(), "找不到模板「没有这个表」");
    }
    EXPECT_FALSE(fs::exists(dir / "c.xlsx"));
}
