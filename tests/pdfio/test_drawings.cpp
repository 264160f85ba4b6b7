// Real drawings against poppler's pdftotext: the same characters, each inside its word's box.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>

#include "fixtures.hpp"
#include "pdfio/pdfio.hpp"
#include "util/text.hpp"

using namespace kv::pdfio;
using namespace kv::pdfio::testing;

namespace {

struct Word {
    double x0, y0, x1, y1;
    std::u32string text;
};

// The ampersand is replaced last. Done first, "&amp;lt;" would turn into "&lt;" and then into "<",
// although the word's text is "&lt;".
std::string unescape(std::string s) {
    const std::pair<const char*, const char*> ents[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                                                        {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : ents) s = kv::text::replace_all(s, from, to);
    return s;
}

// Has pdftotext write the page's words and boxes as HTML and picks them out by pattern. Pages
// count from 0 here and from 1 on the command line, so page 0 is passed as 1. One output file is
// reused, which works because it is read before the next call.
std::vector<Word> pdftotext_words(const std::string& pdf, int page) {
    const std::string out = tmp_path("words.html");
    const std::string n = std::to_string(page + 1);
    run("pdftotext -bbox -f " + n + " -l " + n + " '" + pdf + "' '" + out + "' 2>/dev/null");
    const std::string html = read_file(out);
    static const std::regex re(
        R"re(<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>)re");
    std::vector<Word> words;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        words.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]),
                         kv::text::to_u32(unescape(m[5]))});
    }
    return words;
}

}  // namespace

TEST(RealDrawings, CharactersMatchPdftotext) {
    const std::filesystem::path dir = KV_SHARED_DIR "/drawings/pdf";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no drawings";
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string path = entry.path().string();
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext != ".pdf") continue;
        PageData page;
        try {
            page = load_page(path);
        } catch (const PageRefused& e) {
            // A refused page is reported and passed over; it does not count as checked.
            std::cout << entry.path().filename() << ": " << e.what() << "\n";
            continue;
        }
        const std::vector<Word> words = pdftotext_words(path, 0);
        // The same characters (controls such as symbol-font codes left out of the count).
        std::map<char32_t, int> ours, theirs;
        for (const Char& c : page.chars) {
            const char32_t cp = kv::text::to_u32(c.text)[0];
            if (cp >= 0x20) ours[cp]++;
        }
        int total = 0;
        for (const Word& w : words)
            for (char32_t cp : w.text)
                if (!kv::text::py_isspace(cp)) theirs[cp]++, ++total;
        // Adds up the differences in count per character, then the characters found only here.
        // With three A there against one A and two B here, that is 2 + 2 = 4. Looking up ours[cp]
        // adds zero entries, but only for characters of theirs, which the second loop skips.
        int diff = 0;
        for (auto& [cp, n] : theirs) diff += std::abs(n - ours[cp]);
        for (auto& [cp, n] : ours)
            if (!theirs.count(cp)) diff += n;
        // Integer division: 250 characters allow 2 + 2 differences.
        EXPECT_LE(diff, 2 + total / 100) << path;

        // Upright characters lie inside their word's box within 1 pt; every character's centre
        // lies inside it (a turned character's loose box is the upright box around it).
        int upright = 0, upright_in = 0, centre_in = 0, counted = 0;
        for (const Char& c : page.chars) {
            const char32_t cp = kv::text::to_u32(c.text)[0];
            // Characters pdftotext lacks have no box to lie in and were counted in diff already.
            if (cp < 0x20 || !theirs.count(cp)) continue;
            ++counted;
            bool box_in = false, mid_in = false;
            for (const Word& w : words) {
                if (w.text.find(cp) == std::u32string::npos) continue;
                // Characters are not paired with words, so it is enough that one word containing
                // the same character holds the box; the centre may be matched by another word.
                box_in = box_in || (c.x0 >= w.x0 - 1 && c.x1 <= w.x1 + 1 && c.y0 >= w.y0 - 1 && c.y1 <= w.y1 + 1);
                mid_in =
                    mid_in || (c.cx() >= w.x0 - 1 && c.cx() <= w.x1 + 1 && c.cy() >= w.y0 - 1 && c.cy() <= w.y1 + 1);
            }
            if (c.angle == 0) {
                ++upright;
                upright_in += box_in;
            }
            centre_in += mid_in;
        }
        EXPECT_GE(upright_in, upright * 0.97) << path;
        EXPECT_GE(centre_in, counted * 0.97) << path;
        ++checked;
    }
    // Without this the test would pass on a folder where every file was refused or none was a PDF.
    EXPECT_GT(checked, 0);
}

TEST(RealDrawings, HyphenEndingALineReadsAsAHyphen) {
    const std::string pdf = std::string(KV_SHARED_DIR) + "/drawings/pdf/nist_ftc_09_asme1_rd_fsi.pdf";
    if (!std::filesystem::exists(pdf)) GTEST_SKIP() << "shared drawings not present";
    bool hyphen = false;
    for (int p = 0; p < page_count(pdf); ++p)
        for (const Char& c : load_page(pdf, p).chars) {
            // PDFium marks a hyphen that breaks a word at a line's end as U+0002; no character may
            // keep that code, and some page must show a real hyphen.
            ASSERT_NE(c.text, "\x02") << "page " << p;
            hyphen = hyphen || c.text == "-";
        }
    EXPECT_TRUE(hyphen);
}
