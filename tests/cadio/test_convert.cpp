// Conversion entry and notes: input checks, the repairing fall-back, layouts, counters.
#include <gtest/gtest.h>

#include <fstream>

#include "cad_test_util.hpp"
#include "cadio/cadio.hpp"

namespace {

using kv::cadio::cad_to_pdf;
using kv::cadtest::tmp_dir;
using kv::dxftest::Ent;
using kv::dxftest::Writer;
namespace fs = std::filesystem;

// The stream is a temporary, so the bytes are in the file before the path is returned. Binary mode
// keeps line ends and NUL bytes as given.
fs::path write_file(const std::string& name, const std::string& bytes) {
    auto p = tmp_dir() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
}

// Returns the text of the kv::ValueError that the conversion throws, or an empty string when it
// throws nothing. An exception of another type passes through and fails the test.
std::string message_of(const fs::path& src, const fs::path& dst) {
    try {
        cad_to_pdf(src, dst);
    } catch (const kv::ValueError& e) {
        return e.what();
    }
    return "";
}

Writer one_line() {
    Writer w;
    w.line(0, 0, 10, 10);
    return w;
}

TEST(CadToPdf, RefusesWhatIsNoDxfAndWritesNothing) {
    const fs::path dst = tmp_dir() / "refused.pdf";
    fs::remove(dst);
    const std::string dwg = kv::cadio::DWG_MESSAGE;
    // A folder whose name ends in .dwg is expected to be reported as not found, so the check for a
    // file has to come before the look at the suffix.
    fs::create_directories(tmp_dir() / "folder.dwg");
    struct Case {
        fs::path src;
        std::string expected;
    };
    // The suffix is matched without regard to case, so upper.DWG is refused although its content
    // looks like DXF text, while ac1032.dxf and ac1032.txt are refused for their first bytes. The
    // explicit length 9 keeps the NUL bytes. A bare .dxf and a trailing dot both count as no
    // suffix. AC2.10 and ACAD begin like the DWG mark but have to fall through to the DXF error.
    const std::vector<Case> cases = {
        {tmp_dir() / "missing.dxf", "找不到文件：" + (tmp_dir() / "missing.dxf").string()},
        {tmp_dir() / "folder.dwg", "找不到文件：" + (tmp_dir() / "folder.dwg").string()},
        {write_file("upper.DWG", "0\nSECTION\n"), dwg},
        {write_file("ac1032.dxf", std::string("AC1032\0\0\0", 9)), dwg},
        {write_file("ac1032.txt", "AC1032 more"), dwg},
        {write_file("early.dxf", "AC1.50xx"), dwg},
        {write_file("drawing.PDF", "%PDF-1.4\n"), "不支持的图纸格式「.PDF」，CAD 图纸请用 DXF"},
        {write_file("nosuffix", "0\nSECTION\n"), "不支持的图纸格式「」，CAD 图纸请用 DXF"},
        {write_file("trailing.", "0\nSECTION\n"), "不支持的图纸格式「」，CAD 图纸请用 DXF"},
        {write_file(".dxf", "0\nSECTION\n"), "不支持的图纸格式「」，CAD 图纸请用 DXF"},
        {write_file("ac2.dxf", "AC2.10 garbage"), "这个 DXF 文件已损坏或不是 DXF：找不到 DXF 的段结构（SECTION）"},
        {write_file("acad.dxf", "ACAD garbage"), "这个 DXF 文件已损坏或不是 DXF：找不到 DXF 的段结构（SECTION）"},
        {write_file("empty.dxf", ""), "这个 DXF 文件已损坏或不是 DXF：找不到 DXF 的段结构（SECTION）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src.string());
        EXPECT_EQ(message_of(c.src, dst), c.expected);
        EXPECT_FALSE(fs::exists(dst));
    }
    // cut in its header
    const std::string whole = one_line().text();
    // Going back three bytes from ENDSEC also takes away the 0 and the line end before it, so the
    // header section stays open.
    const auto cut = write_file("cut_header.dxf", whole.substr(0, whole.find("ENDSEC") - 3));
    EXPECT_EQ(message_of(cut, dst).rfind("这个 DXF 文件已损坏或不是 DXF：", 0), 0u);
    EXPECT_FALSE(fs::exists(dst));
}

TEST(CadToPdf, UpperCaseSuffixIsAcceptedAndTheTitleIsTheStem) {
    const auto src = kv::cadtest::save(one_line(), "Part.A.DXF");
    const auto dst = tmp_dir() / "upper.pdf";
    cad_to_pdf(src, dst);
    auto r = kv::cadtest::run("pdfinfo " + kv::cadtest::quote(dst));
    EXPECT_NE(r.out.find("Title:           Part.A\n"), std::string::npos) << r.out;
}

TEST(CadToPdf, ReportsItsStepsRisingToTheEnd) {
    Writer w;
    for (int i = 0; i < 200; ++i) w.line(0, i, 10, i);
    const auto src = kv::cadtest::save(w, "steps.dxf");
    std::vector<std::pair<double, std::string>> seen;
    kv::progress::Progress p([&](double at, const std::string& text) { seen.emplace_back(at, text); });
    // The sub-range maps the conversion's own 0 to 1 onto 0 to 0.2 and puts its label before each
    // step's text, which is why the last value expected is 0.2.
    cad_to_pdf(src, tmp_dir() / "steps.pdf", p.sub(0.0, 0.2, "转换 DXF"));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), (std::pair<double, std::string>{0.0, "转换 DXF · 读取 DXF"}));
    EXPECT_DOUBLE_EQ(seen.back().first, 0.2);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (i) EXPECT_GE(seen[i].first, seen[i - 1].first) << i;
        // Repeats of the same text in a row collapse into one, so the comparison below fails if a
        // step is missing or comes back later.
        if (texts.empty() || texts.back() != seen[i].second) texts.push_back(seen[i].second);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"转换 DXF · 读取 DXF", "转换 DXF · 转换图元", "转换 DXF · 写 PDF"}));
    // the entities are walked in steps that the poll of the pages can see
    const auto walked = std::count_if(seen.begin(), seen.end(), [](const auto& r) {
        // Within the range 0 to 0.2 this window is the stretch from 40 to 60 percent of the
        // conversion.
        return r.second == "转换 DXF · 转换图元" && r.first > 0.08 && r.first < 0.12;
    });
    EXPECT_GE(walked, 10);
}

TEST(CadToPdf, RepairedReadsSayWhatWasRepaired) {
    const auto dst = tmp_dir() / "repaired.pdf";
    Writer w;
    for (int i = 0; i < 5; ++i) w.line(0, i, 10, i);
    const std::string whole = w.text();
    // a stray line: only the repairing read accepts it, nothing removed, nothing left broken
    std::string stray = whole;
    stray.insert(stray.find("  0\r\nLINE"), "junk\r\n");
    auto notes = cad_to_pdf(write_file("stray.dxf", stray), dst);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes[0], "DXF 文件格式有问题，已按修复模式读取，请对照 CAD 核对");
    EXPECT_NE(notes[1], "修复时去掉了 1 个无效图元（可能包括尺寸），请对照 CAD 核对是否漏项");
    // cut inside ENTITIES: converts, one entity removed, one structure error left
    const std::size_t last = whole.rfind("LINE");
    // Twenty bytes hold the type name and little more, so the last LINE lacks its coordinates and
    // neither ENDSEC nor EOF follows. The broken entity gives the removal note, the open structure
    // the error note.
    notes = cad_to_pdf(write_file("cut.dxf", whole.substr(0, last + 20)), dst);
    ASSERT_GE(notes.size(), 3u);
    EXPECT_EQ(notes[0], "DXF 文件格式有问题，已按修复模式读取，请对照 CAD 核对");
    EXPECT_EQ(notes[1], "修复时去掉了 1 个无效图元（可能包括尺寸），请对照 CAD 核对是否漏项");
    EXPECT_EQ(notes[2], "还有 1 处结构错误没修好，图可能不完整");
    // a plain read yields no reading note
    notes = cad_to_pdf(kv::cadtest::save(w, "plain.dxf"), dst);
    EXPECT_EQ(notes.front(), "图上一个文字都没有（尺寸可能被炸开成了线条），没法自动识别尺寸，需要手工框选补录");
}

TEST(CadToPdf, PaperLayoutsAreDrawnOnlyWhenTheModelIsEmpty) {
    const auto dst = tmp_dir() / "layout.pdf";
    {
        Writer w;
        w.line(0, 0, 10, 10);
        w.paper.push_back(Ent{"LINE", {}}.pt(10, 0, 0).pt(11, 5, 5));
        auto notes = cad_to_pdf(kv::cadtest::save(w, "both.dxf"), dst);
        EXPECT_NE(std::find(notes.begin(), notes.end(),
                            "布局「Layout1」里还画了东西（可能是图框、标题栏），只转换了模型空间，这部分没带过来"),
                  notes.end());
    }
    {
        Writer w;
        // A viewport alone does not count as something drawn on the layout.
        w.paper.push_back(Ent{"VIEWPORT", {}}.pt(10, 0, 0));
        w.line(0, 0, 10, 10);
        auto notes = cad_to_pdf(kv::cadtest::save(w, "viewport.dxf"), dst);
        for (const auto& n : notes) EXPECT_EQ(n.find("布局"), std::string::npos) << n;
    }
    {
        Writer w;
        // The image is not converted and so leaves the model empty, which sends the conversion to
        // the layout; the image is still counted in the notes.
        w.add("IMAGE").pt(10, 0, 0);
        w.paper.push_back(Ent{"LINE", {}}.pt(10, 0, 0).pt(11, 5, 5));
        auto notes = cad_to_pdf(kv::cadtest::save(w, "paper.dxf"), dst);
        ASSERT_GE(notes.size(), 3u);
        EXPECT_EQ(notes[0], "模型空间是空的，转换的是布局「Layout1」");
        EXPECT_EQ(notes[2], "这些内容没有转换：1 个图片");
    }
    {
        Writer w;
        w.add("IMAGE").pt(10, 0, 0);
        // The blocks before this one wrote to the same path, so the old PDF has to go before the
        // check that none is written.
        fs::remove(dst);
        EXPECT_EQ(message_of(kv::cadtest::save(w, "nothing.dxf"), dst),
                  "这个 DXF 里没有能显示的图形（模型空间和布局都是空的）");
        EXPECT_FALSE(fs::exists(dst));
    }
}

TEST(CadToPdf, NotesListCountersMostCommonFirst) {
    Writer w;
    w.line(0, 0, 10, 10);
    w.add("IMAGE");
    w.add("OLE2FRAME");
    w.add("OLE2FRAME");
    w.add("IMAGE");
    w.add("OLE2FRAME");
    w.add("IMAGE");
    w.add("IMAGE");
    w.add("ZOMBIE_ENTITY");
    auto c = kv::cadtest::walk(w);
    auto notes = c.notes();
    ASSERT_EQ(notes.size(), 2u);
    // The counts decide the order, not the first appearance; a type without a name of its own in
    // the notes is listed by its raw type.
    EXPECT_EQ(notes[1], "这些内容没有转换：4 个图片、3 个OLE 对象、1 个ZOMBIE_ENTITY");
    kv::cadio::detail::Collector d(c.doc);
    // With one text present the note on missing text stays away, and the counters set by hand show
    // the order of the other notes.
    d.texts.push_back({"x", 0, 0, 0, 1, 1, "Helvetica"});
    d.failed.add("LINE");
    d.failed.add("HATCH");
    d.failed.add("HATCH");
    d.blank_dims = 2;
    d.rerendered_dims = 3;
    d.gdt = 1;
    d.mirrored_texts = 4;
    EXPECT_EQ(d.notes(), (std::vector<std::string>{
                             "这些图元读取出错，已跳过：2 个 HATCH、1 个 LINE",
                             "2 处尺寸标注没有图形，画不出来，请对照 CAD 核对是否漏项",
                             "3 处尺寸标注文件里没存图形，已按标注样式重新生成，数值请对照 CAD 核对",
                             "图上有 1 个形位公差框：已按框里的符号识别，请核对项目、公差值和基准",
                             "4 处镜像 / 倒置的文字已按正常方向画出"}));
}

// Zero, negative and absent values give 1.0; the empty string in the table means that no $LTSCALE
// is written.
TEST(CadToPdf, LineTypeScaleIsAlwaysPositive) {
    for (const auto& [value, expected] : std::vector<std::pair<std::string, double>>{
             {"0.0", 1.0}, {"-2.0", 1.0}, {"0.5", 0.5}, {"", 1.0}}) {
        Writer w;
        if (!value.empty()) w.header.push_back({"$LTSCALE", {{40, value}}});
        w.line(0, 0, 1, 1);
        EXPECT_EQ(kv::cadtest::walk(w).ltscale_, expected) << value;
    }
}

}  // namespace
