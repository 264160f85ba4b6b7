#include <gtest/gtest.h>

#include <cerrno>

#include <algorithm>
#include <cmath>

#include "util/big_alloc.hpp"
#include "util/box_index.hpp"
#include "util/errors.hpp"
#include "util/json_lookup.hpp"
#include "util/numfmt.hpp"
#include "util/regex.hpp"
#include "util/sha1.hpp"
#include "util/stats.hpp"
#include "util/text.hpp"

using namespace kv;

TEST(Regex, PythonSyntaxAndUnicodeClasses) {
    struct Case {
        const char* pattern;
        const char* subject;
        const char* expect;  // group 0 of the first match, or nullptr for no match
    } cases[] = {
        {R"((?P<n>\d+)\.(?P=n))", "x 12.12 y", "12.12"},
        {R"((?<=Ø)\d+)", "Ø20H7", "20"},
        {R"((?i)m(?=\d))", "xM6", "M"},
        {R"(\d+)", "长度１２３", "１２３"},          // full-width digits are \d
        {R"(a\sb)", "a\u3000b", "a\u3000b"},          // ideographic space is \s
        {R"(a\sb)", "a\x1c" "b", "a\x1c" "b"},        // Python's \s includes U+001C
        {R"([\s,]+)", "1 ,\x1f" "2", " ,\x1f"},
        {R"(a\sb)", "a\u0085b", "a\u0085b"},          // NEL is Python white space
        {R"(a\sb)", "a\u180Eb", nullptr},              // U+180E is not (PCRE2 alone would say it is)
        {R"(a[^\s]b)", "a\u180Eb", "a\u180Eb"},
        {R"(\S+)", "x\x1e" "y", "x"},
        {R"(^x{,2}$)", "xx", "xx"},                     // Python's {,n} is {0,n}
        {R"(^x{,2}$)", "xxx", nullptr},
        {R"(x{,}y)", "xxy", "xxy"},                    // "{,}" is "{0,}"
        {R"(x{,a})", "x{,a}", "x{,a}"},                 // not a quantifier: literal
        {R"(a\vb)", "a\nb", nullptr},                  // \v is the vertical tab only
        {R"(a[\v]b)", "a\x0b" "b", "a\x0b" "b"},
        {R"(\u00b1\U00000030)", "Ø20\u00b10", "\u00b10"},  // Python's \u and \U escapes
        {R"(\bKV\b)", "中KV", nullptr},               // CJK letters are word characters
        {R"(end\Z)", "the end\n", nullptr},           // \Z is the very end, unlike PCRE's
        {R"([]a]+)", "]a]", "]a]"},
    };
    for (const auto& c : cases) {
        Regex re(c.pattern);
        auto m = re.search(c.subject);
        if (!c.expect) {
            EXPECT_FALSE(m) << c.pattern;
        } else {
            ASSERT_TRUE(m) << c.pattern;
            EXPECT_EQ(m->group(), c.expect) << c.pattern;
        }
    }
}

TEST(Regex, NamedGroupsSubAndEmptyMatches) {
    Regex re(R"((?P<num>\d+)(?P<unit>mm)?)");
    auto m = re.search("长 25");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group("num"), "25");
    EXPECT_FALSE(m->matched("unit"));
    EXPECT_FALSE(m->group_opt("unit"));
    EXPECT_EQ(Regex(R"(x*)").sub("-", "abxd"), "-a-b--d-");  // Python 3.7+ semantics
    EXPECT_EQ(Regex(R"((\d),(\d))").sub(R"(\1.\2)", "3,5 und 7,25"), "3.5 und 7.25");
    // Two-digit group references, as Python reads them: \10 is group 10, not group 1 and "0".
    const Regex eleven(R"((a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k))");
    EXPECT_EQ(eleven.sub(R"(\11\10\1)", "abcdefghijk"), "kja");
    EXPECT_EQ(eleven.sub(R"(\g<10>0)", "abcdefghijk"), "j0");
    EXPECT_EQ(Regex(R"(\s+)").split("a  b\tc"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(Regex(R"(\d+)").fullmatch("123"));
    EXPECT_FALSE(Regex(R"(\d+)").fullmatch("123a"));
    EXPECT_FALSE(Regex(R"(\d+)").match("a123"));
    EXPECT_THROW(Regex("(unclosed"), ValueError);
}

TEST(Regex, CatastrophicPatternCountsAsNoMatch) {
    Regex re(R"((a+)+$)");
    std::string s(40, 'a');
    s += "!";
    EXPECT_FALSE(re.search(s));
}


// A match kept after the statement that made it: from a temporary subject (short enough to live
// inside the string object, and long enough to live on the heap), and after its pattern is gone.
TEST(Regex, MatchesOutliveTemporarySubjectsAndTheirPattern) {
    const Regex re(R"((?P<code>[a-z]{1,2}\d{1,2})$)");
    auto text = [](std::string head) { return head + "h7"; };
    for (const std::string& head : std::vector<std::string>{"Ø20", "Ø20 " + std::string(200, 'x') + " "}) {
        const auto m = re.search(text(head));
        ASSERT_TRUE(m) << head;
        EXPECT_EQ(m->group("code"), "h7");
        EXPECT_EQ(m->subject(), head + "h7");
        const auto whole = re.fullmatch(std::string("js") + "6");
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->group(1), "js6");
        const auto all = Regex(R"(\d+)").finditer(text(head));
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(all.front().group(), "20");
        EXPECT_EQ(all.back().group(), "7");
    }
    std::optional<Match> kept;
    {
        const Regex local(R"((?P<n>\d+)mm)");
        kept = local.match(std::string("25mm"));
    }
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->group("n"), "25");
    EXPECT_EQ(kept->start("n"), 0);
}
TEST(Regex, SameMatchesBeforeAndAfterManyRuns) {
    // a pattern used often switches to machine code on the way; its matches stay the same
    const Regex re(R"((?P<n>\d+(?:\.\d+)?)\s*(?P<u>mm|°)?)");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Ø20.5 mm", "20.5 mm"}, {"角度 30°", "30°"}, {"无", ""}, {"R3", "3"}};
    for (int round = 0; round < 100; ++round) {
        for (const auto& [subject, want] : cases) {
            auto m = re.search(subject);
            EXPECT_EQ(m ? m->group() : "", want) << subject << " in round " << round;
            EXPECT_EQ(re.fullmatch(want).has_value(), !want.empty()) << want << " in round " << round;
        }
    }
}

TEST(Text, CodePointsAndPythonClasses) {
    std::string s = "Ø20±0.1中";
    EXPECT_EQ(text::length(s), 8u);
    EXPECT_EQ(text::substr(s, 0, 3), "Ø20");
    EXPECT_EQ(text::slice(s, -1), "中");
    EXPECT_EQ(text::chars("a中b").size(), 3u);
    EXPECT_EQ(text::strip("\u3000 x y \t"), "x y");
    EXPECT_EQ(text::split_ws(" a\u3000b  c "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(text::py_isdigit(U'²'));
    EXPECT_FALSE(text::py_isdecimal(U'²'));
    EXPECT_TRUE(text::py_isdecimal(U'５'));
    EXPECT_EQ(text::nfkc("（１２）"), "(12)");
    EXPECT_EQ(text::ascii_digits("Ø٣５"), "Ø35");
    EXPECT_EQ(text::halfwidth("２０．７７－ｅ　＋１"), "20.77-e +1");
    EXPECT_EQ(text::halfwidth("Ø２０，中²"), "Ø20,中²");  // superscripts and other letters stay
    EXPECT_FALSE(text::is_valid_utf8("\xC3\x28"));
    EXPECT_FALSE(text::is_valid_utf8("\xED\xA0\x80"));  // surrogate
    EXPECT_TRUE(text::is_valid_utf8("技术要求"));
}

TEST(Numbers, FormattingAndRounding) {
    struct Case {
        double v;
        const char* repr;
        const char* g;
    } cases[] = {
        {0.1, "0.1", "0.1"},          {100.0, "100.0", "100"},      {1e-5, "1e-05", "1e-05"},
        {1e16, "1e+16", "1e+16"},     {123456789.0, "123456789.0", "1.23457e+08"},
        {0.021, "0.021", "0.021"},    {-0.0, "-0.0", "-0"},         {2.5e-4, "0.00025", "0.00025"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(num::py_repr(c.v), c.repr);
        EXPECT_EQ(num::fmt_g(c.v), c.g);
    }
    EXPECT_EQ(num::for_people(-0.0), "0");
    // ties to even on the exact binary value
    EXPECT_EQ(num::py_round(0.5, 0), 0.0);
    EXPECT_EQ(num::py_round(1.5, 0), 2.0);
    EXPECT_EQ(num::py_round(2.675, 2), 2.67);  // 2.675 is slightly below in binary
    EXPECT_EQ(num::round6(20.0 + 0.021), 20.021);
    EXPECT_EQ(num::round6(0.0000005), 0.0);
    EXPECT_EQ(num::round6(0.0000015), 0.000002);
    EXPECT_THROW(num::py_round_int(std::nan("")), ValueError);
    EXPECT_FALSE(num::to_int_checked(1e300));
}

TEST(Numbers, ParsingLikePython) {
    EXPECT_EQ(num::parse_float(" 12.5 "), 12.5);
    EXPECT_EQ(num::parse_float("１２.５"), 12.5);
    EXPECT_EQ(num::parse_float("-.5"), -0.5);
    EXPECT_EQ(num::parse_float("1_000"), 1000.0);
    EXPECT_EQ(num::parse_float("1e3"), 1000.0);
    EXPECT_TRUE(std::isinf(*num::parse_float("-inf")));
    for (const char* bad : {"", ".", "1,5", "1__0", "_1", "abc", "1e", "0x10"})
        EXPECT_FALSE(num::parse_float(bad)) << bad;
    EXPECT_EQ(num::parse_int("٤٢"), 42);
    EXPECT_FALSE(num::parse_int("4.0"));
}

TEST(Stats, MedianOfOddEvenAndEmptyLists) {
    EXPECT_EQ(stats::median({}), 0.0);
    EXPECT_EQ(stats::median({7}), 7.0);
    EXPECT_EQ(stats::median({9, 1, 5}), 5.0);
    EXPECT_EQ(stats::median({4, 1, 3, 2}), 2.5);
}

TEST(JsonLookup, MissingMemberRaisesTheCallersText) {
    const json_lookup::Json obj = {{"a", 1}};
    EXPECT_EQ(json_lookup::required(obj, "a", [] { return "x"; }), 1);
    EXPECT_EQ(json_lookup::find_key(obj, "b"), nullptr);
    EXPECT_EQ(json_lookup::find_key(json_lookup::Json::array({1}), "a"), nullptr);
    int asked = 0;
    try {
        json_lookup::required(obj, "b", [&] { ++asked; return std::string("配置 t 缺少 b"); });
        ADD_FAILURE() << "missing member accepted";
    } catch (const KeyError& e) {
        EXPECT_STREQ(e.what(), "配置 t 缺少 b");
    }
    EXPECT_EQ(asked, 1);
}

TEST(Errors, UserFacingKinds) {
    EXPECT_TRUE(is_user_facing(ValueError("x")));
    EXPECT_TRUE(is_user_facing(FileNotFoundError("x")));
    EXPECT_TRUE(is_user_facing(JsonParseError("x")));
    EXPECT_FALSE(is_user_facing(OsError("x")));
    EXPECT_FALSE(is_user_facing(NotImplementedError("x")));
    EXPECT_FALSE(is_user_facing(InternalError("x")));
    const Error& internal = InternalError("x");
    EXPECT_EQ(dynamic_cast<const ValueError*>(&internal), nullptr);
    EXPECT_THROW(throw_os_error("打开", 2), FileNotFoundError);
    EXPECT_THROW(throw_os_error("打开", 13), PermissionError);
    // the message says in Chinese what went wrong; an error without words of ours gives its
    // number, never the system's English text
    const std::pair<int, std::string> said[] = {
        {EIO, "写入 a.pdf：读写出错（磁盘或网络故障）"}, {ENAMETOOLONG, "写入 a.pdf：路径太长"},
        {EXDEV, "写入 a.pdf：不能跨磁盘移动"},       {200, "写入 a.pdf：系统错误 200"},
    };
    for (const auto& [err, text] : said) {
        try {
            throw_os_error("写入 a.pdf", err);
        } catch (const OsError& e) {
            EXPECT_EQ(e.what(), text);
            EXPECT_EQ(e.code(), err);
        }
    }
}

TEST(Sha1, KnownDigestsInOnePieceAndInPieces) {
    struct Case {
        std::string data;
        const char* hex;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sha1_hex(c.data), c.hex) << c.data.size();
        // pieces that end inside, at and across 64-byte blocks give the same digest
        for (std::size_t piece : {1u, 55u, 63u, 64u, 65u, 4097u}) {
            Sha1 s;
            for (std::size_t at = 0; at < c.data.size(); at += piece)
                s.add(c.data.data() + at, std::min(piece, c.data.size() - at));
            EXPECT_EQ(s.hex(), c.hex) << c.data.size() << " in pieces of " << piece;
        }
    }
}

TEST(BigAllocator, BlocksOfEverySizeAreWholeZeroedAndLargeOnesAligned) {
    for (std::size_t n : {std::size_t{1}, (std::size_t{1} << 19) - 1, std::size_t{1} << 19,
                          (std::size_t{1} << 20) - 1, std::size_t{1} << 20, (std::size_t{2} << 20) + 1,
                          std::size_t{5} << 20}) {
        BigVector<std::uint8_t> v(n, 0);
        EXPECT_EQ(std::count(v.begin(), v.end(), 0), static_cast<std::ptrdiff_t>(n)) << n;
        v.front() = 1, v.back() = 2;  // both ends are writable
        EXPECT_EQ(v.front() + v.back(), n == 1 ? 4 : 3) << n;
        if (n >= (std::size_t{1} << 19))
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % (std::size_t{2} << 20), 0u) << n;
        BigVector<std::uint8_t> copy = v;
        EXPECT_TRUE(copy == v) << n;
    }
}

// The grid index answers what a look at every item answers, on both sides of the origin, for
// small and wide query boxes alike; unbounded items and queries answer everything.
TEST(BoxIndex, AnswersWhatEveryItemWouldAnswer) {
    struct Box {
        double x0, y0, x1, y1;
    };
    std::vector<Box> items;
    for (int i = 0; i < 60; ++i) {
        const double x = (i * 37 % 23 - 11) * 40.0, y = (i * 53 % 19 - 9) * 45.0;
        items.push_back({x, y, x + (i % 5) * 20.0, y + (i % 3) * 30.0});
    }
    items.push_back({0, 0, INFINITY, 10});
    kv::util::BoxIndex index(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) index.add(i, items[i].x1, items[i].y1, items[i].x0, items[i].y0);
    const Box queries[] = {{5, 5, 5, 5}, {-300, -200, -250, -150}, {-1000, -1000, 1000, 1000}, {-40, -45, 0, 0},
                           {1e9, 1e9, 1e9 + 1, 1e9 + 1}};
    for (const Box& q : queries) {
        std::vector<std::size_t> expected;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const Box& b = items[i];
            if (b.x0 <= q.x1 && q.x0 <= b.x1 && b.y0 <= q.y1 && q.y0 <= b.y1) expected.push_back(i);
        }
        std::vector<std::size_t> got = index.query(q.x0, q.y0, q.x1, q.y1);
        // The index may answer an item near the box too; never one less, never one twice.
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
        EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
        EXPECT_TRUE(std::includes(got.begin(), got.end(), expected.begin(), expected.end())) << q.x0 << " " << q.y0;
    }
    EXPECT_EQ(index.query(NAN, 0, 1, 1).size(), items.size());
}
