// Texts of the conversion: decoding, font choice, single-line placement, multi-line text
// (tokens, atoms, wrapping, layout, stacked tolerances) and tolerance frames.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cmath>

#include "cad_test_util.hpp"
#include "cadio/cadio.hpp"
#include "platform/dxf/text.hpp"
#include "platform/pdf/canvas.hpp"
#include "util/text.hpp"

namespace {

using namespace kv::cadio::detail;
using kv::dxftest::Ent;
using kv::dxftest::Writer;

// Each row pairs a raw string with its cleaned form, and many rows hinge on where a code ends.
// "%%" takes exactly three digits, so "%%17612" is character 176 (°) followed by "12", and
// "%%1234" is character 123 ({) followed by "4". "\U+" needs a capital U and four hex digits;
// otherwise the text stays as it was. The diameter signs U+2205 and U+2300 both come out as Ø, and
// outer blanks survive.
TEST(CadDecoding, CleanTextStepsInOrder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"%%c20%%p0.1", "Ø20±0.1"},
        {"45%%D", "45°"},
        {"%%u技术要求%%u", "技术要求"},
        {"\\U+2205 12", "Ø 12"},
        {"\\u+2205 12", "\\u+2205 12"},
        {"\\U+220", "\\U+220"},
        {"%%17612", "°12"},
        {"%%1234", "{4"},
        {"⌀8", "Ø8"},
        {"  x  ", "  x  "},
        {"100%%%", "100%"},
        {"%%O%%K%%U", ""},
        {"\\M+5B2C4\\M+5C1CF 45", "材料 45"},  // code page 936
        {"\\M+1889F", "亜"},                  // code page 932
        {"\\M+2A4A4", "中"},                  // code page 950
        {"\\M+3B0A1", "가"},                  // code page 949
        {"%%216", "Ø"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(clean_text(in), out) << in;
    // "%%000" is the character U+0000, kept with the string's length
    const std::string nul = clean_text("a%%000b");
    // The count is 'a', the zero character and 'b'. It is an ASSERT because the next check indexes
    // into the string.
    ASSERT_EQ(nul.size(), 3u);
    EXPECT_EQ(nul[1], '\0');
}

// A caret inside a \S stack gets one space after it unless it already has one; a caret in ordinary
// text and a stack written with a slash stay as they are. The space keeps the caret from being
// read together with the next character, as "^I" and "^J" are elsewhere in multi-line text.
TEST(CadDecoding, StackCaretsAndPlainText) {
    EXPECT_EQ(prepare_mtext("\\S+0.1^-0.2;"), "\\S+0.1^ -0.2;");
    EXPECT_EQ(prepare_mtext("\\S1^;"), "\\S1^ ;");
    EXPECT_EQ(prepare_mtext("\\S+0.1^ -0.2;"), "\\S+0.1^ -0.2;");
    EXPECT_EQ(prepare_mtext("\\S1/2;"), "\\S1/2;");
    EXPECT_EQ(prepare_mtext("a^b"), "a^b");
    // Only four hex digits belong to the code: 00D8 gives Ø and the "20" after it is ordinary
    // text.
    EXPECT_EQ(prepare_mtext("\\U+00D820"), "Ø20");
    // Here U+2205 stays the empty-set sign, whereas clean_text turns the same code into Ø.
    EXPECT_EQ(prepare_mtext("\\U+2205"), "∅");
    // Height and colour codes leave nothing behind, so only the line break and blanks remain and
    // strip removes those. Text that is nothing but formatting therefore counts as empty.
    EXPECT_TRUE(kv::text::strip(plain_mtext("{\\H2x;\\C1;}  \\P ")).empty());
    // The space put in after the caret does not show in the plain form, where the stack reads
    // "+0.1^-0.2" again.
    EXPECT_EQ(plain_mtext("{\\fArial|b0;%%c20}\\P\\S+0.1^-0.2;"), "Ø20\n+0.1^-0.2");
}

// Helvetica serves a text only if all its characters exist in code page 1252, and the empty string
// passes as well. The reset comes first because the chosen font is remembered between calls.
TEST(CadDecoding, FontChoiceByCodePage1252) {
    reset_fonts_for_tests();
    for (const char* t : {"Ø20±0.1", "45°", "€5", ""}) EXPECT_EQ(font_for(t), "Helvetica") << t;
    // characters of the C1 range without a code: U+0081, U+008D, U+008F, U+0090, U+009D
    for (char32_t c : {U'\u0081', U'\u008D', U'\u008F', U'\u0090', U'\u009D'})
        EXPECT_FALSE(latin_text(kv::text::encode(c))) << static_cast<unsigned>(c);
    // U+0080 is a control character. Byte 0x80 of the code page stands for €, which is U+20AC, so
    // "€5" passes above while this one does not.
    EXPECT_TRUE(latin_text("\u0080") == false);
    // U+201E lies far above U+00FF but has a place in code page 1252, so a plain test for "below
    // 256" would get it wrong.
    EXPECT_TRUE(latin_text("\u201e"));
    // One character outside the code page moves the whole string, Latin letters included, to the
    // Chinese font. Which of the two names comes back depends on the fonts of the machine, so
    // later checks compare with this result.
    const std::string cjk = font_for("M6 深10");
    EXPECT_TRUE(cjk == CJK_FONT || cjk == CID_FALLBACK);
    EXPECT_EQ(font_for("⌖"), cjk);
    EXPECT_EQ(cjk_registered(), cjk);
}

// A fonts folder of our own: WINDIR pointing at it.
struct WindirFonts {
    std::filesystem::path dir;
    std::string old;
    // Tells a WINDIR that was not set from one set to an empty string, so the destructor can put
    // back exactly what was there.
    bool had = false;
    // The folder is deleted and made again so that links left by an earlier run cannot turn up in
    // a case that expects no fonts.
    explicit WindirFonts(const std::string& name) {
        dir = kv::cadtest::tmp_dir() / name;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "Fonts");
        if (const char* w = std::getenv("WINDIR")) {
            had = true;
            // The value is copied before setenv runs, because the pointer from getenv may no
            // longer be valid after the variable changes.
            old = w;
        }
        ::setenv("WINDIR", dir.c_str(), 1);
        // The reset has to follow the change of WINDIR: the font choice is cached, and one made
        // earlier would hide the new folder.
        reset_fonts_for_tests();
    }
    // Restores the variable first and resets second, so the next font lookup starts from the real
    // environment and not from this test's folder.
    ~WindirFonts() {
        if (had) ::setenv("WINDIR", old.c_str(), 1);
        else ::unsetenv("WINDIR");
        reset_fonts_for_tests();
    }
};

// Each half lives in its own block, so the first WindirFonts is undone before the second is set
// up. Two alive at once would still restore correctly, but the second would save the first one's
// folder as the old value.
TEST(CadFonts, WindowsFolderCandidatesAndTheBuiltInFallback) {
    {
        WindirFonts w("fonts_empty");
        EXPECT_EQ(cjk_font(), CID_FALLBACK);
        EXPECT_EQ(symbol_font(), "");
        // The ratios are fractions of the font size, so 0.88 corresponds to 880 of 1000 units.
        EXPECT_EQ(face_ratios(CID_FALLBACK), (std::pair<double, double>{0.88, 0.12}));
        Writer d;
        d.add("TEXT").pt(10, 0, 0).add(40, 5.0).add(1, "技术要求 Ø20");
        // "%%v" separates the cells of the frame, and "j" in the gdt font is the position symbol
        // ⌖. With no symbol font in the folder, the symbol must still reach the PDF as text, which
        // the last pdftotext check confirms.
        d.add("TOLERANCE").pt(10, 0, 20).add(1, "{\\Fgdt;j}%%v0.1%%vA");
        const auto src = kv::cadtest::save(d, "fallback.dxf");
        const auto pdf = kv::cadtest::tmp_dir() / "fallback.pdf";
        const auto notes = kv::cadio::cad_to_pdf(src, pdf);
        EXPECT_NE(std::find(notes.begin(), notes.end(),
                            "系统里没找到微软雅黑 / 宋体 / 黑体，中文用了 PDF 内置字体，个别看图软件可能显示不出中文（识别不受影响）"),
                  notes.end());
        auto fonts = kv::cadtest::run("pdffonts " + kv::cadtest::quote(pdf));
        EXPECT_NE(fonts.out.find("STSong-Light"), std::string::npos) << fonts.out;
        // pdffonts prints the columns for embedded and subset side by side, so an embedded subset
        // would show as "yes yes".
        EXPECT_EQ(fonts.out.find("yes yes"), std::string::npos) << fonts.out;  // nothing embedded
        auto text = kv::cadtest::run("pdftotext " + kv::cadtest::quote(pdf) + " -");
        EXPECT_NE(text.out.find("技术要求 Ø20"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("⌖"), std::string::npos) << text.out;
    }
    {
        WindirFonts w("fonts_linked");
        // The lookup goes by file name, so real fonts are linked in under the names expected in a
        // Windows fonts folder.
        std::filesystem::create_symlink("/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", w.dir / "Fonts" / "simsun.ttc");
        std::filesystem::create_symlink("/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf",
                                        w.dir / "Fonts" / "seguisym.ttf");
        EXPECT_EQ(cjk_font(), CJK_FONT);
        EXPECT_EQ(symbol_font(), SYMBOL_FONT);
        // wqy-zenhei has no cap height: 700 stands in
        EXPECT_NEAR(face_ratios(CJK_FONT).first, 0.7, 1e-12);
        Writer d;
        d.add("TEXT").pt(10, 0, 0).add(40, 5.0).add(1, "技术要求");
        d.add("TOLERANCE").pt(10, 0, 20).add(1, "{\\Fgdt;j}%%v0.1%%vA");
        const auto pdf = kv::cadtest::tmp_dir() / "linked.pdf";
        const auto notes = kv::cadio::cad_to_pdf(kv::cadtest::save(d, "linked.dxf"), pdf);
        // Only the start of the message is searched for, so a change to the rest of its wording
        // does not matter here.
        for (const auto& n : notes) EXPECT_EQ(n.find("系统里没找到"), std::string::npos);
        auto fonts = kv::cadtest::run("pdffonts " + kv::cadtest::quote(pdf));
        EXPECT_NE(fonts.out.find("WenQuanYiZenHei"), std::string::npos) << fonts.out;
        EXPECT_NE(fonts.out.find("Symbola"), std::string::npos) << fonts.out;
        // a second call keeps the choice although the file is gone
        std::filesystem::remove(w.dir / "Fonts" / "simsun.ttc");
        EXPECT_EQ(cjk_font(), CJK_FONT);
    }
}

// Without libkv_fonts.so beside the program, the drawing still converts with the built-in
// font, and the log says once which file is missing and what to do.
TEST(CadFonts, MissingFontModuleFallsBackAndIsLogged) {
    // The probe program runs as a child process and inherits WINDIR, so it sees this folder too.
    // Both fonts are present, which leaves the module as the only difference between the two runs.
    WindirFonts w("fonts_module");
    std::filesystem::create_symlink("/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", w.dir / "Fonts" / "simsun.ttc");
    std::filesystem::create_symlink("/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf",
                                    w.dir / "Fonts" / "seguisym.ttf");
    Writer d;
    d.add("TEXT").pt(10, 0, 0).add(40, 5.0).add(1, "技术要求 Ø20");
    d.add("TOLERANCE").pt(10, 0, 20).add(1, "{\\Fgdt;j}%%v0.1%%vA");
    const auto src = kv::cadtest::save(d, "module.dxf");
    const std::filesystem::path probe = KV_FONTS_PROBE;
    const auto bare = kv::cadtest::tmp_dir() / "no_fonts_module";
    std::filesystem::remove_all(bare);
    std::filesystem::create_directories(bare);
    // Copying just the executable into an empty folder is what makes the module missing; the probe
    // in its usual place still has it alongside.
    std::filesystem::copy_file(probe, bare / probe.filename());
    const std::string logged =
        "ERROR src.platform.pdf_fonts: 字体组件无法加载（libkv_fonts.so）：程序文件夹中没有这个文件。请重新安装程序。";
    const std::string fallback =
        "系统里没找到微软雅黑 / 宋体 / 黑体，中文用了 PDF 内置字体，个别看图软件可能显示不出中文（识别不受影响）";
    struct Case {
        std::filesystem::path exe;
        bool module;
    };
    // The same drawing runs through both programs, and the expectations flip with c.module: log
    // line, fallback note and STSong-Light must appear exactly when the module is absent. Exit
    // status 0 and readable text are required both times.
    for (const Case& c : {Case{bare / probe.filename(), false}, Case{probe, true}}) {
        const auto pdf = kv::cadtest::tmp_dir() / (c.module ? "module_on.pdf" : "module_off.pdf");
        // An output left from an earlier run would satisfy the checks even if this run wrote
        // nothing.
        std::filesystem::remove(pdf);
        const auto r = kv::cadtest::run(kv::cadtest::quote(c.exe) + " " + kv::cadtest::quote(src) + " " +
                                        kv::cadtest::quote(pdf));
        EXPECT_EQ(r.status, 0) << r.out;
        const auto at = r.out.find(logged);
        EXPECT_EQ(at != std::string::npos, !c.module) << r.out;
        if (at != std::string::npos) {
            EXPECT_EQ(r.out.find(logged, at + 1), std::string::npos) << r.out;  // once
        }
        EXPECT_EQ(r.out.find(fallback) != std::string::npos, !c.module) << r.out;
        auto fonts = kv::cadtest::run("pdffonts " + kv::cadtest::quote(pdf));
        EXPECT_EQ(fonts.out.find("STSong-Light") != std::string::npos, !c.module) << fonts.out;
        auto text = kv::cadtest::run("pdftotext " + kv::cadtest::quote(pdf) + " -");
        EXPECT_NE(text.out.find("技术要求 Ø20"), std::string::npos) << text.out;
    }
}

// Starts from a document with an empty ENTITIES section, so whatever ends up in the collector
// comes from the test's own calls to text, emit or layout_lines.
Collector collector() {
    auto doc = kv::dxf::read_bytes("0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n", false, nullptr);
    return Collector(doc);
}

// Builds the entity straight from its tags without writing and reading a DXF file. Group codes a
// case leaves out are truly absent, which is how the defaults are tested.
kv::dxf::Item text_item(const std::vector<kv::dxf::Tag>& tags, const std::string& type = "TEXT") {
    auto e = std::make_shared<kv::dxf::Entity>();
    e->type = type;
    e->tags = tags;
    return kv::dxf::Item{e, {}, false};
}

kv::dxf::Tag R(int c, double v) { return {c, "", v, 0}; }
kv::dxf::Tag I(int c, long long v) { return {c, "", 0, v}; }
kv::dxf::Tag S(int c, const std::string& v) { return {c, v, 0, 0}; }

TEST(CadText, JustificationTable) {
    // Helvetica capitals are 718 units high, so a height of 7.18 means a font size of 10, and "H"
    // at 722 units is 7.22 wide.
    const double w = text_width("H", "Helvetica", 7.18, 1.0);  // 7.22
    // Depth below the baseline per unit of text height, from Helvetica's descender of 207 units.
    // Bottom alignment at height 10 raises the baseline by about 2.88.
    const double d = 0.207 / 0.718;
    struct Case {
        std::string name;
        std::vector<kv::dxf::Tag> tags;
        double x, y, angle, h, wf;
    };
    // Codes 72 and 73 pick the horizontal and vertical alignment, and codes 11 and 21 the point it
    // refers to. Between points 20 apart, "aligned" scales the height to 7.18 · 20 / 7.22 ≈ 19.89,
    // while "fit" keeps the height and stretches the width by 20 / 7.22 ≈ 2.77. Points nearly on
    // top of each other give no direction, so that case falls back to plain placement at the
    // second point. A width factor survives at 0° and 90° but is dropped at 30° and 45°.
    const std::vector<Case> cases = {
        {"left baseline", {S(1, "H"), R(40, 7.18), R(10, 10), R(20, 20)}, 10, 20, 0, 7.18, 1},
        {"center", {S(1, "H"), R(40, 7.18), I(72, 1), R(11, 50), R(21, 0)}, 50 - w / 2, 0, 0, 7.18, 1},
        {"right top", {S(1, "H"), R(40, 7.18), I(72, 2), I(73, 3), R(11, 50), R(21, 0)}, 50 - w, -7.18, 0, 7.18, 1},
        {"left bottom", {S(1, "H"), R(40, 10), I(73, 1), R(11, 0), R(21, 0)}, 0, d * 10, 0, 10, 1},
        {"middle ignores valign", {S(1, "H"), R(40, 7.18), I(72, 4), I(73, 3), R(11, 0), R(21, 0)}, -w / 2, -3.59,
         0, 7.18, 1},
        {"aligned", {S(1, "H"), R(40, 7.18), I(72, 3), R(10, 0), R(20, 0), R(11, 20), R(21, 0)}, 0, 0, 0,
         7.18 * 20 / w, 1},
        {"fit", {S(1, "H"), R(40, 7.18), I(72, 5), R(10, 0), R(20, 0), R(11, 20), R(21, 0)}, 0, 0, 0, 7.18, 20 / w},
        {"fit slanted", {S(1, "H"), R(40, 7.18), I(72, 5), R(41, 0.8), R(11, 10), R(21, 10)}, 0, 0, 45, 7.18, 1},
        {"aligned points too close", {S(1, "H"), R(40, 7.18), I(72, 3), I(73, 2), R(11, 1e-10), R(21, 0)}, 1e-10,
         -3.59, 0, 7.18, 1},
        {"defaults", {S(1, "H"), R(40, 0), R(41, 0)}, 0, 0, 0, 2.5, 1},
        {"slanted drops the width factor", {S(1, "H"), R(41, 0.8), R(50, 30)}, 0, 0, 30, 2.5, 1},
        {"vertical keeps it", {S(1, "H"), R(41, 0.8), R(50, 90)}, 0, 0, 90, 2.5, 0.8},
        {"rotation 270", {S(1, "H"), R(50, 270)}, 0, 0, -90, 2.5, 1},
        {"extrusion down", {S(1, "H"), R(10, 10), R(20, 5), R(210, 0), R(220, 0), R(230, -1)}, -10, 5, 180, 2.5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Collector col = collector();
        col.text(text_item(c.tags));
        ASSERT_EQ(col.texts.size(), 1u);
        const Text& t = col.texts[0];
        EXPECT_NEAR(t.x, c.x, 1e-6);
        EXPECT_NEAR(t.y, c.y, 1e-6);
        EXPECT_NEAR(t.angle, c.angle, 1e-6);
        EXPECT_NEAR(t.height, c.h, 1e-6);
        EXPECT_NEAR(t.wf, c.wf, 1e-6);
    }
    // at 90°, center and middle: (ax + h/2, ay − w/2)
    Collector col = collector();
    // Unrotated, the offset from the anchor would be (−w/2, −h/2). Turned by 90° it becomes (h/2,
    // −w/2), which is (3.59, −3.61) here.
    col.text(text_item({S(1, "H"), R(40, 7.18), I(72, 4), R(50, 90), R(11, 5), R(21, 5)}));
    EXPECT_NEAR(col.texts.at(0).x, 5 + 3.59, 1e-9);
    EXPECT_NEAR(col.texts.at(0).y, 5 - w / 2, 1e-9);
}

// The lean a text is lettered with, from its own oblique angle or else its style's, as CAD
// programs store it (a back slant of 15° as 345°): folded into −180…180 and kept up to 85° either
// way; a steeper one, or one past the upright, is printed upright.
TEST(CadText, ObliqueAngleFoldedIntoALean) {
    struct Case {
        const char* name;
        // An empty optional means the angle is not written at all. That differs from 0, which is
        // an angle of its own and overrides the style's slant.
        std::optional<double> own, style;
        double lean;
    };
    const Case cases[] = {
        {"own forward", 15.0, std::nullopt, 15},
        {"own back", -15.0, std::nullopt, -15},
        {"own back stored as 345", 345.0, std::nullopt, -15},
        {"own forward a turn on", 375.0, std::nullopt, 15},
        {"own a turn back", -345.0, std::nullopt, 15},
        {"steepest forward", 85.0, std::nullopt, 85},
        {"past the steepest", 85.5, std::nullopt, 0},
        {"steepest back stored as 275", 275.0, std::nullopt, -85},
        {"past the steepest back", 274.0, std::nullopt, 0},
        {"half a turn", 180.0, std::nullopt, 0},
        {"a whole turn", 360.0, std::nullopt, 0},
        {"the style's back slant", std::nullopt, 345.0, -15},
        {"the style's forward slant", std::nullopt, 15.0, 15},
        {"an own upright over the style's slant", 0.0, 345.0, 0},
        {"an own back slant over the style's forward one", 345.0, 15.0, -15},
    };
    // Folding comes before the limit: 345 becomes −15 and is kept, 275 becomes −85 and is just
    // kept, and 274 becomes −86 and is set to 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Writer w("AC1024", "ANSI_936");
        Ent style{"STYLE", {}};
        style.add(2, "GB").addi(70, 0).add(40, 0.0).add(41, 0.8).add(3, "gbeitc.shx");
        if (c.style) style.add(50, *c.style);
        w.styles.push_back(style);
        Ent& text = w.add("TEXT").pt(10, 10, 10).add(40, 3.5).add(7, "GB").add(1, "45");
        if (c.own) text.add(51, *c.own);
        // multi-line text takes the style's
        w.add("MTEXT").pt(10, 10, 50).add(40, 3.5).addi(71, 7).pt(11, 1, 0).add(7, "GB").add(1, "30");
        const Collector col = kv::cadtest::walk(w);
        ASSERT_EQ(col.texts.size(), 2u);
        EXPECT_NEAR(col.texts[0].oblique, c.lean, 1e-9);
        // Only 345 and 15 occur as style angles, so this short mapping is enough. The text's own
        // angle plays no part, since it is written on the TEXT entity alone.
        const double style_lean = !c.style ? 0 : *c.style == 345 ? -15 : *c.style;
        EXPECT_NEAR(col.texts[1].oblique, style_lean, 1e-9);
    }
}

TEST(CadText, MirroringBlanksAndZeroWidth) {
    Collector c = collector();
    // Blank text is dropped before its mirroring is counted, although flag 2 is set.
    c.text(text_item({S(1, "   "), I(71, 2)}));
    EXPECT_TRUE(c.texts.empty());
    EXPECT_EQ(c.mirrored_texts, 0);
    // Bit 2 of code 71 means backwards and bit 4 upside down. The values 2, 4 and 6 each count
    // once, and 1 has neither bit, so the total is 3.
    for (long long flag : {2, 4, 6, 1}) c.text(text_item({S(1, "A"), I(71, flag)}));
    EXPECT_EQ(c.mirrored_texts, 3);
    // An extrusion pointing down mirrors the text as well and is counted without any flag in code
    // 71.
    c.text(text_item({S(1, "A"), R(210, 0), R(220, 0), R(230, -1)}));
    EXPECT_EQ(c.mirrored_texts, 4);
    c.emit("A", 0, 0, 0, 0, 1, "Helvetica");
    c.emit("", 0, 0, 0, 1, 1, "Helvetica");
    c.emit("A", 0, 0, 0, -1, 1, "Helvetica");
    const std::size_t before = c.texts.size();
    c.emit("A", 0, 0, 0, 0.001, 1, "Helvetica");
    // A tiny positive height is still a text and adds exactly one entry.
    EXPECT_EQ(c.texts.size(), before + 1);
    // aligned or fit text of zero width fails its entity instead of drawing an infinite size
    struct ZeroFont : kv::pdfcanvas::Font {
        kv::pdfcanvas::FontMetrics metrics() const override { return {700, -200}; }
        // With zero advance for every character, fitting a text between two points would divide
        // the distance by a width of zero.
        double advance(char32_t) const override { return 0; }
        std::string encode(const std::u32string&, std::set<char32_t>&) const override { return "<>"; }
        QPDFObjectHandle make_object(QPDF&, const std::set<char32_t>&) const override {
            return QPDFObjectHandle::newNull();
        }
    };
    // The reset must come before the assignment to cjk_registered, because it clears the
    // remembered choice. Once "Test-Zero" is set there, "深" is measured with the font above and no
    // font lookup interferes.
    reset_fonts_for_tests();
    kv::pdfcanvas::register_font("Test-Zero", std::make_shared<ZeroFont>());
    cjk_registered() = "Test-Zero";
    EXPECT_THROW(c.text(text_item({S(1, "深"), I(72, 3), R(11, 10), R(21, 0)})), kv::ValueError);
    Writer w;
    w.add("TEXT").add(1, "深").addi(72, 5).pt(10, 0, 0).pt(11, 10, 0);
    w.line(0, 0, 1, 1);
    // Called directly, text throws; during a walk the same error is caught and counted under the
    // entity's type, so one bad text does not stop the conversion.
    Collector f = kv::cadtest::walk(w);
    EXPECT_EQ(f.failed.get("TEXT"), 1);
    EXPECT_TRUE(f.texts.empty());
    // Without this, later tests would go on using the font of zero width for Chinese text.
    reset_fonts_for_tests();
}

TEST(CadMText, TokensAtomsAndStacks) {
    // The starting height is 5 unless a case passes another, so a reduced stack in the checks
    // below has height 0.7 · 5 = 3.5.
    auto lines = [](const std::string& s, double h0 = 5) { return mtext_lines(s, h0, 1.0, "Helvetica", 0); };
    EXPECT_TRUE(lines("").empty());
    // Empty lines at the end are dropped, but those at the start or in the middle stay. "A\P"
    // therefore gives one line, "\PA" two and "A\P\PB" three with an empty one between, while
    // breaks alone give none.
    EXPECT_TRUE(lines("\\P\\P").empty());
    EXPECT_EQ(lines("A\\P\\PB").size(), 3u);
    EXPECT_TRUE(lines("A\\P\\PB")[1].atoms.empty());
    EXPECT_EQ(lines("\\PA").size(), 2u);
    EXPECT_EQ(lines("A\\P").size(), 1u);
    EXPECT_EQ(lines("A\\NB").size(), 2u);
    EXPECT_EQ(lines("A\\XB").size(), 2u);
    auto st = lines("\\S+0.1^-0.2;");
    ASSERT_EQ(st.size(), 1u);
    ASSERT_EQ(st[0].atoms.size(), 1u);
    EXPECT_EQ(st[0].atoms[0].text, "");
    EXPECT_NEAR(st[0].atoms[0].height, 3.5, 1e-12);
    EXPECT_EQ(st[0].atoms[0].stack, (std::pair<std::string, std::string>{"+0.1", "-0.2"}));
    // The text has already made its stack smaller, 0.7 · 5 = 3.5, so no second reduction is
    // applied; that would give 2.45.
    EXPECT_NEAR(lines("{\\H0.7x;\\S+0.1^-0.2;}")[0].atoms[0].height, 3.5, 1e-12);
    // a stack at exactly 0.95 of the starting height is reduced like one at the full height
    EXPECT_NEAR(lines("{\\H4.75;\\S+0.1^-0.2;}")[0].atoms[0].height, 4.75 * 0.7, 1e-12);
    // The separator and the upper part decide the form in these cases. A caret gives two stacked
    // parts. A slash does so only when the upper part starts with a sign, as in "+0.1/-0.2" or
    // "±0.05/0"; "1/2", "H7/h6" and "0.0/-0.1" stay on one line as text. "#" is written as a
    // slash.
    EXPECT_EQ(lines("\\S1/2;")[0].atoms[0].text, "1/2");
    EXPECT_EQ(lines("\\S1#2;")[0].atoms[0].text, "1/2");
    EXPECT_TRUE(lines("\\S+0.1/-0.2;")[0].atoms[0].stack);
    EXPECT_EQ(lines("\\SH7^h6;")[0].atoms[0].stack, (std::pair<std::string, std::string>{"H7", "h6"}));
    EXPECT_EQ(lines("\\SH7/h6;")[0].atoms[0].text, "H7/h6");
    EXPECT_EQ(lines("\\S0.0/-0.1;")[0].atoms[0].text, "0.0/-0.1");
    EXPECT_EQ(lines("\\S%%p0.05/0;")[0].atoms[0].stack, (std::pair<std::string, std::string>{"±0.05", "0"}));
    EXPECT_EQ(lines("\\S+0.1^ -0.2;")[0].atoms[0].stack, (std::pair<std::string, std::string>{"+0.1", "-0.2"}));
    auto cjk = lines("M10螺纹");
    // A word containing Chinese is split into single characters so that a line can break inside
    // it: M, 1, 0, 螺, 纹. "M10" alone stays one atom.
    ASSERT_EQ(cjk[0].atoms.size(), 5u);
    EXPECT_EQ(cjk[0].atoms[3].text, "螺");
    EXPECT_EQ(lines("M10")[0].atoms.size(), 1u);
    auto nb = lines("A\\~B");
    ASSERT_EQ(nb[0].atoms.size(), 3u);
    // The hard space is an atom of its own but is not marked as a space, so wrapping does not
    // treat it as a place to break or drop.
    EXPECT_FALSE(nb[0].atoms[1].space);
    EXPECT_TRUE(lines("A B")[0].atoms[1].space);
    EXPECT_EQ(lines("A^IB")[0].atoms[1].text, "  ");
    // heights and widths follow \H and \W, absolute or relative, and end with the group
    auto hw = lines("a{\\H2x;\\W0.5;b}\\H3;c");
    // "\H2x" doubles the starting height to 10 inside the group. After the closing brace the width
    // factor is 1 again, and "\H3" sets an absolute height.
    ASSERT_EQ(hw[0].atoms.size(), 3u);
    EXPECT_NEAR(hw[0].atoms[1].height, 10, 1e-12);
    EXPECT_NEAR(hw[0].atoms[1].wf, 0.5, 1e-12);
    EXPECT_NEAR(hw[0].atoms[2].height, 3, 1e-12);
    EXPECT_NEAR(hw[0].atoms[2].wf, 1, 1e-12);
    // a height of zero or below, or no number, keeps the height in force: no text vanishes
    for (const char* code : {"\\H0;", "\\H-2;", "\\H;", "\\Hx;", "\\W0;"}) {
        // The group first sets height 3, which differs from the starting 5, so the check tells
        // "kept in force" from "back to the start".
        auto kept = lines(std::string("{\\H3;") + code + "12.5}");
        ASSERT_EQ(kept[0].atoms.size(), 1u) << code;
        EXPECT_NEAR(kept[0].atoms[0].height, 3, 1e-12) << code;
        EXPECT_NEAR(kept[0].atoms[0].wf, 1, 1e-12) << code;
    }
    // every other code is swallowed
    auto sw = lines("\\fArial|b1;\\C3;\\Lx\\l\\Q15;\\T2;\\A1;y");
    std::string all;
    for (const auto& a : sw[0].atoms) all += a.text;
    EXPECT_EQ(all, "xy");
}

Atom atom(const std::string& t, double w_target, bool space = false) {
    // Helvetica "i" is 222/1000 wide: pick the height that gives the wanted width
    Atom a{t, 1.0, 1.0, "Helvetica", std::nullopt, space};
    // Width grows in proportion to height, so one measurement at height 1 is enough. For "a",
    // 0.556 / 0.718 ≈ 0.774, and a wanted width of 6 gives a height of about 7.75.
    const double w1 = a.width();
    a.height = w_target / w1;
    return a;
}

TEST(CadMText, WrapAndLineMeasures) {
    Line empty;
    EXPECT_EQ(empty.height(), 0.0);
    EXPECT_EQ(empty.width(), 0.0);
    Atom plain{"A", 2.5, 1, "Helvetica", std::nullopt, false};
    Atom stacked{"", 1.75, 1, "Helvetica", std::make_pair(std::string("+0.1"), std::string("-0.2")), false};
    EXPECT_NEAR((Line{{plain, stacked}}).height(), 2.5, 1e-12);
    // A stack is set at 0.7 of its line's height, so the line recovers 1.75 / 0.7 = 2.5 and does
    // not become lower when it holds nothing but a tolerance.
    EXPECT_NEAR((Line{{stacked}}).height(), 2.5, 1e-12);
    // A stack is as wide as its wider part plus a gap of a tenth of the full height, 0.1 · 2.5 =
    // 0.25.
    EXPECT_NEAR(stacked.width() - text_width("+0.1", "Helvetica", 1.75, 1), 0.25, 1e-12);
    Atom narrow{"A", 2.5, 0.8, "Helvetica", std::nullopt, false};
    // Passing false measures without the width factor, which is what slanted text needs because
    // the factor is dropped there.
    EXPECT_NEAR(narrow.width(false), plain.width(), 1e-12);

    // Even no atoms at all give one line, so an empty paragraph still takes up its place.
    EXPECT_EQ(wrap({}, 0).size(), 1u);
    EXPECT_EQ(wrap({atom(" ", 1, true)}, 10).size(), 1u);
    EXPECT_TRUE(wrap({atom(" ", 1, true)}, 10)[0].atoms.empty());
    // Width 0 turns wrapping off, and then a leading space is kept too; with a width given it is
    // dropped, as above.
    EXPECT_EQ(wrap({atom(" ", 1, true), atom("x", 1)}, 0)[0].atoms.size(), 2u);
    // A line may overrun its width somewhat: 6 + 1 + 6 = 13 still fits a width of 10, while 13.5
    // in the next case breaks. The space at the break belongs to neither line.
    auto one = wrap({atom("a", 6), atom(" ", 1, true), atom("b", 6)}, 10);
    EXPECT_EQ(one.size(), 1u);
    auto two = wrap({atom("a", 6), atom(" ", 1, true), atom("b", 6.5)}, 10);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].atoms.size(), 1u);
    // A stack stays with the atom before it even when the line is already too long, so a tolerance
    // is not torn from its dimension. "b" then starts the second line.
    auto st = wrap({atom("a", 12), stacked, atom("b", 1)}, 10);
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0].atoms.size(), 2u);
    // An atom wider than the line is not split; it stands alone and the rest moves on.
    auto wide = wrap({atom("a", 20), atom(" ", 1, true), atom("b", 1)}, 10);
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_EQ(wide[0].atoms.size(), 1u);
    // A space at the end of the text, unlike one at a break, is kept.
    auto tail = wrap({atom("a", 1), atom(" ", 1, true)}, 10);
    EXPECT_EQ(tail[0].atoms.size(), 2u);
}

TEST(CadMText, LayoutBaselinesAttachmentAndStacks) {
    struct Case {
        long long attach;
        double v0, v1;
    };
    // Baselines are 5/3 · 2.5 ≈ 4.167 apart, and the block reaches from the top of the first line
    // to the last baseline, 6.667 in all. Attachment 1 puts its top at 0, so the first baseline is
    // −2.5; 7 puts the last baseline at 0; 5 centres it, with the top at 3.333 and the first
    // baseline at 0.833.
    for (const Case& k : std::vector<Case>{{1, -2.5, -6.666666666666667},
                                           {5, 0.8333333333333335, -3.3333333333333335},
                                           {7, 4.166666666666667, 0.0}}) {
        Collector c = collector();
        auto lines = mtext_lines("A\\PB", 2.5, 1, "Helvetica", 0);
        c.layout_lines(lines, 0, 0, 0, k.attach, LINE_SPACING, 2.5, "Helvetica");
        ASSERT_EQ(c.texts.size(), 2u);
        EXPECT_NEAR(c.texts[0].y, k.v0, 1e-9) << k.attach;
        EXPECT_NEAR(c.texts[1].y, k.v1, 1e-9) << k.attach;
    }
    {
        Collector c = collector();
        auto lines = mtext_lines("A\\P{\\H5;B}\\PC", 2.5, 1, "Helvetica", 0);
        c.layout_lines(lines, 0, 0, 0, 1, LINE_SPACING, 2.5, "Helvetica");
        ASSERT_EQ(c.texts.size(), 3u);
        // The step between two lines follows the taller of them. Both steps here touch the line of
        // height 5, so each is 5/3 · 5 ≈ 8.333.
        EXPECT_NEAR(c.texts[1].y, -10.833333333333334, 1e-9);
        EXPECT_NEAR(c.texts[2].y, -19.166666666666668, 1e-9);
    }
    {
        // Ø20 then a stacked tolerance: upper part first, then lower, both after a gap
        Collector c = collector();
        auto lines = mtext_lines("%%c20\\S+0.1^-0.2;", 2.5, 1, "Helvetica", 0);
        c.layout_lines(lines, 0, 0, 0, 1, LINE_SPACING, 2.5, "Helvetica");
        ASSERT_EQ(c.texts.size(), 3u);
        EXPECT_EQ(c.texts[0].text, "Ø20");
        const double w = text_width("Ø20", "Helvetica", 2.5, 1);
        EXPECT_EQ(c.texts[1].text, "+0.1");
        EXPECT_NEAR(c.texts[1].x, w + 0.25, 1e-9);
        // The two parts are 1.3 · 1.75 = 2.275 apart and centred on the middle of the main text.
        // They reach from 0.7625 below the baseline to 1.5125 + 1.75 = 3.2625 above it, whose
        // midpoint is 1.25, half of 2.5.
        EXPECT_NEAR(c.texts[1].y, -2.5 + 1.5125, 1e-9);
        EXPECT_EQ(c.texts[2].text, "-0.2");
        EXPECT_NEAR(c.texts[2].y, -2.5 - 0.7625, 1e-9);
        EXPECT_NEAR(c.texts[2].height, 1.75, 1e-12);
    }
    {
        // equal heights merge into one run; a height change splits it
        Collector c = collector();
        c.layout_lines(mtext_lines("Ø20 H7", 2.5, 1, "Helvetica", 0), 0, 0, 0, 1, LINE_SPACING, 2.5, "Helvetica");
        ASSERT_EQ(c.texts.size(), 1u);
        EXPECT_EQ(c.texts[0].text, "Ø20 H7");
        Collector d = collector();
        d.layout_lines(mtext_lines("Ø20{\\H2;H7}", 2.5, 1, "Helvetica", 0), 0, 0, 0, 1, LINE_SPACING, 2.5,
                       "Helvetica");
        ASSERT_EQ(d.texts.size(), 2u);
        EXPECT_NEAR(d.texts[1].x, text_width("Ø20", "Helvetica", 2.5, 1), 1e-9);
    }
    {
        // attachment 3: each line ends at the insertion point; at 30° width factors are dropped
        Collector c = collector();
        c.layout_lines(mtext_lines("{\\W0.8;AB}", 2.5, 1, "Helvetica", 0), 0, 0, 30, 3, LINE_SPACING, 2.5,
                       "Helvetica");
        ASSERT_EQ(c.texts.size(), 1u);
        EXPECT_EQ(c.texts[0].wf, 1.0);
        // The width is taken with factor 1, since a line placed by its 0.8 width would end short
        // of the insertion point. The offset (−w, −2.5) is then turned by 30°.
        const double w = text_width("AB", "Helvetica", 2.5, 1);
        const double a = 30 * 3.14159265358979323846 / 180;
        EXPECT_NEAR(c.texts[0].x, -w * std::cos(a) + 2.5 * std::sin(a), 1e-9);
    }
}

TEST(CadGdt, FramesAreBoxedCellsWithSymbols) {
    // Symbols are replaced only inside braces with "\Fgdt;" in exactly this case, while the letter
    // itself may be large or small. A letter without a symbol, such as "o", vanishes. Other codes
    // are not interpreted, so "\L" stays in the text.
    EXPECT_EQ(gdt_text("{\\Fgdt;j}"), "⌖");
    EXPECT_EQ(gdt_text("{\\Fgdt;J}"), "⌖");
    EXPECT_EQ(gdt_text("{\\Fgdt;o}"), "");
    EXPECT_EQ(gdt_text("{\\FGDT;j}"), "j");
    EXPECT_EQ(gdt_text("\\Fgdt;j"), "j");
    EXPECT_EQ(gdt_text("%%c0.05{\\Fgdt;m}"), "Ø0.05Ⓜ");
    EXPECT_EQ(gdt_text(" \\L A"), "\\L A");

    Writer w;
    w.add("TOLERANCE").pt(10, 0, 0).pt(11, 1, 0).add(1, "{\\Fgdt;j}%%v%%c0.05{\\Fgdt;m}%%vA%%vB");
    Collector c = kv::cadtest::walk(w);
    EXPECT_EQ(c.gdt, 1);
    ASSERT_EQ(c.texts.size(), 4u);
    ASSERT_EQ(c.strokes.size(), 4u);
    EXPECT_EQ(c.texts[0].text, "⌖");
    EXPECT_EQ(c.texts[1].text, "Ø0.05Ⓜ");
    EXPECT_EQ(c.texts[2].text, "A");
    EXPECT_EQ(c.texts[3].text, "B");
    EXPECT_EQ(c.texts[2].font, "Helvetica");
    const std::string sym = symbol_font();
    // The font name can be checked only where the machine has a symbol font. A cell is set in one
    // font, so the symbol in "Ø0.05Ⓜ" takes the digits along.
    if (!sym.empty()) {
        EXPECT_EQ(c.texts[0].font, sym);
        EXPECT_EQ(c.texts[1].font, sym);
    }
    // With no dimension style the height is 2.5. The text starts half a height inside the box and
    // its baseline lies half a height below the insertion point, which centres it in a box
    // reaching from 2.5 to −2.5.
    EXPECT_NEAR(c.texts[0].x, 1.25, 1e-12);
    EXPECT_NEAR(c.texts[0].y, -1.25, 1e-12);
    EXPECT_NEAR(c.strokes[0].path.start.y, 2.5, 1e-12);
    EXPECT_NEAR(c.strokes[0].path.commands[1].end.y, -2.5, 1e-12);
    // every box is drawn before its text; cells follow one another without gaps
    EXPECT_NEAR(c.strokes[1].path.start.x, c.strokes[0].path.commands[0].end.x, 1e-12);
    // a cell is its text's width and half a height of margin on each side
    EXPECT_NEAR(c.strokes[2].path.commands[0].end.x - c.strokes[2].path.start.x,
                text_width("A", "Helvetica", 2.5, 1) + 2.5, 1e-9);
    EXPECT_NEAR(c.texts[2].x, c.strokes[2].path.start.x + 1.25, 1e-9);

    Writer rows;
    rows.dimstyles.push_back(Ent{"DIMSTYLE", {}}.add(2, "Big").addi(70, 0).add(140, 3.5).add(40, 2.0));
    // "^J" starts a new row, so two in a row leave an empty one that still takes up space. "%%V"
    // separates cells just as "%%v" does.
    rows.add("TOLERANCE").add(3, "Big").pt(10, 0, 0).pt(11, 0, 1).add(1, "A^J^JB%%VC");
    // An empty frame is counted in gdt but yields no text, hence two frames and three texts.
    rows.add("TOLERANCE").pt(10, 0, 0).add(1, "");
    Collector r = kv::cadtest::walk(rows);
    EXPECT_EQ(r.gdt, 2);
    ASSERT_EQ(r.texts.size(), 3u);
    EXPECT_NEAR(r.texts[0].angle, 90, 1e-12);
    // The height is the style's text height times its overall scale, 3.5 · 2. A row is two heights
    // tall, which is the 14 in the position below.
    EXPECT_NEAR(r.texts[0].height, 7.0, 1e-12);
    // the third row, to the right of the first at angle 90: v = 7 - 2·14 - 7 - 3.5
    EXPECT_NEAR(r.texts[1].x, -(7.0 - 28.0 - 7.0 - 3.5), 1e-9);
}

}  // namespace
