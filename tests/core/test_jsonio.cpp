/*
 * Holds the JSON writer to the text Python's json.dumps prints, and the reader to what the writer
 * produces. One sample tree serves both the layout test and the round trip, in which its text is
 * read, written again and must come out identical. Tables then pin separators, number spellings,
 * escapes and malformed input, with bad bytes and bad grammar expected as different exceptions.
 * Nesting depth and the position given in an error message are checked last.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "util/errors.hpp"
#include "util/jsonio.hpp"

using kv::jsonio::Json;
using kv::jsonio::read;
using kv::jsonio::write;
using kv::jsonio::WriteOptions;

namespace {

// A tree holding every kind of value the writer must spell exactly.
Json sample() {
    // Insertion order matters: the layout test expects the members in exactly this sequence, so a
    // new one needs its text at the same place there.
    Json j = Json::object();
    j["int"] = 7;
    j["neg"] = -12;
    // The largest unsigned 64-bit value; it does not fit a signed 64-bit integer.
    j["big"] = 18446744073709551615ULL;
    j["real"] = 2.5;
    j["whole_real"] = 1.0;
    j["small"] = 1e-05;
    j["large"] = 1e16;
    j["negzero"] = -0.0;
    j["nan"] = std::numeric_limits<double>::quiet_NaN();
    j["inf"] = HUGE_VAL;
    j["ninf"] = -HUGE_VAL;
    j["text"] = "中文\x01\"\\\n\t/\x7f";
    j["empty_list"] = Json::array();
    j["empty_obj"] = Json::object();
    j["list"] = Json::array({true, false, nullptr, Json::array({1})});
    j["obj"] = Json::object({{"k", "v"}});
    return j;
}

}  // namespace

TEST(JsonWrite, LaysOutLikePythonDumps) {
    // json.dumps(x, ensure_ascii=False, indent=1) of the same tree, as Python prints it
    const std::string want =
        "{\n \"int\": 7,\n \"neg\": -12,\n \"big\": 18446744073709551615,\n \"real\": 2.5,\n"
        " \"whole_real\": 1.0,\n \"small\": 1e-05,\n \"large\": 1e+16,\n \"negzero\": -0.0,\n"
        " \"nan\": NaN,\n \"inf\": Infinity,\n \"ninf\": -Infinity,\n"
        " \"text\": \"中文\\u0001\\\"\\\\\\n\\t/\x7f\",\n \"empty_list\": [],\n \"empty_obj\": {},\n"
        " \"list\": [\n  true,\n  false,\n  null,\n  [\n   1\n  ]\n ],\n \"obj\": {\n  \"k\": \"v\"\n }\n}";
    EXPECT_EQ(write(sample(), {.indent = 1}), want);

    // Only layout breaks change with the newline option. The line feed inside "text" is already
    // escaped as a backslash and n, so replacing the raw ones in want is enough.
    std::string crlf;
    for (char c : want) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(write(sample(), {.indent = 1, .newline = "\r\n"}), crlf);
}

TEST(JsonWrite, OptionsTable) {
    const Json j = Json::parse(R"({"a": [1, "é😀"], "b": {}})");
    struct Case {
        WriteOptions opts;
        std::string want;
    };
    // U+1F600 lies above U+FFFF, so ASCII output needs a surrogate pair: 0xF600 remains after
    // subtracting 0x10000, giving d83d and de00. An indent of 0 still breaks lines, unlike no
    // indent at all.
    const Case cases[] = {
        {{}, "{\"a\": [1, \"é😀\"], \"b\": {}}"},
        {{.ensure_ascii = true}, "{\"a\": [1, \"\\u00e9\\ud83d\\ude00\"], \"b\": {}}"},
        {{.item_separator = ",", .key_separator = ":"}, "{\"a\":[1,\"é😀\"],\"b\":{}}"},
        {{.indent = 2}, "{\n  \"a\": [\n    1,\n    \"é😀\"\n  ],\n  \"b\": {}\n}"},
        {{.indent = 0}, "{\n\"a\": [\n1,\n\"é😀\"\n],\n\"b\": {}\n}"},
    };
    for (const auto& c : cases) EXPECT_EQ(write(j, c.opts), c.want);
}

TEST(JsonWrite, NonFiniteRefusedWithoutWordsAndBadUtf8Replaced) {
    EXPECT_THROW(write(Json(std::nan("")), {.nan_words = false}), kv::ValueError);
    EXPECT_EQ(write(Json(1.5), {.nan_words = false}), "1.5");
    // a file name in bytes that are not UTF-8: written as U+FFFD, in keys as in values
    Json j = Json::object();
    // 0xC3 opens a two-byte sequence, but "(" cannot continue it, so just that one byte is
    // replaced and "(y" survives.
    j["a\xff"] = "x\xc3(y";
    const std::string out = write(j);
    EXPECT_EQ(out, "{\"a\xEF\xBF\xBD\": \"x\xEF\xBF\xBD(y\"}");
    EXPECT_NO_THROW(read(out));
}

TEST(JsonRead, ValuesAndRoundTrip) {
    const std::string text = write(sample(), {.indent = 1, .newline = "\r\n"});
    const Json back = read(text);
    // Texts are compared, not trees, because NaN is unequal to itself.
    EXPECT_EQ(write(back, {.indent = 1, .newline = "\r\n"}), text);
    EXPECT_TRUE(back["int"].is_number_integer());
    EXPECT_TRUE(back["whole_real"].is_number_float());
    // -0.0 == 0.0 holds, so only the sign bit shows that the minus survived.
    EXPECT_TRUE(std::signbit(back["negzero"].get<double>()));
    EXPECT_TRUE(std::isnan(back["nan"].get<double>()));
    EXPECT_EQ(back["ninf"].get<double>(), -HUGE_VAL);
    EXPECT_EQ(back["big"].get<unsigned long long>(), 18446744073709551615ULL);

    struct Case {
        const char* text;
        const char* compact;  // write(read(text)) on one line
    };
    // A fraction or exponent makes a real, so 0.5e1 comes back as 5.0, while -0 is an integer and
    // loses its sign. A repeated key keeps its first position but takes the last value. An integer
    // too large for 64 bits becomes a real, and a real beyond the double range becomes infinite.
    const Case cases[] = {
        {" \t\r\n[1, -0, 0.5e1, 1E2, -1.25e-3] ", "[1, 0, 5.0, 100.0, -0.00125]"},
        {"\"\\u00e9\\ud83d\\ude00\\/\\b\\f\"", "\"é😀/\\b\\f\""},
        {"\"\\ud800x\"", "\"\xEF\xBF\xBDx\""},  // a lone half of a pair
        {"{\"a\": 1, \"b\": 2, \"a\": 3}", "{\"a\": 3, \"b\": 2}"},
        {"1e400", "Infinity"},
        {"-1e400", "-Infinity"},
        {"99999999999999999999", "1e+20"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"[NaN, Infinity, -Infinity]", "[NaN, Infinity, -Infinity]"},
    };
    for (const auto& c : cases) EXPECT_EQ(write(read(c.text)), c.compact) << c.text;
}

TEST(JsonRead, DefectsTable) {
    struct Case {
        std::string text;
        bool utf8;  // UnicodeDecodeError rather than JsonParseError
    };
    // Python's words are matched exactly, so "nan" and "-NaN" fail although NaN and -Infinity are
    // read by default. A raw tab inside a string is refused too.
    const Case cases[] = {
        {"", false},
        {"\xEF\xBB\xBF{}", false},  // byte-order mark
        {"{\"a\": \"\xff\"}", true},
        {"{\"a\": \"\xed\xa0\x80\"}", true},  // an encoded surrogate
        {"{\"a\" 1}", false},
        {"{\"a\": 1,}", false},
        {"[1,]", false},
        {"[1 2]", false},
        {"{'a': 1}", false},
        {"\"tab\there\"", false},
        {"\"unterminated", false},
        {"\"\\x\"", false},
        {"\"\\u12\"", false},
        {"01", false},
        {"1.", false},
        {".5", false},
        {"+1", false},
        {"1e", false},
        {"nan", false},
        {"-NaN", false},
        {"infinity", false},
        {"True", false},
        {"{} {}", false},
        {"[1] x", false},
    };
    for (const auto& c : cases) {
        if (c.utf8) {
            EXPECT_THROW(read(c.text), kv::UnicodeDecodeError) << c.text;
        } else {
            EXPECT_THROW(read(c.text), kv::JsonParseError) << c.text;
        }
    }
    EXPECT_THROW(read("NaN", {.nan_words = false}), kv::JsonParseError);
    EXPECT_THROW(read("-Infinity", {.nan_words = false}), kv::JsonParseError);
}

TEST(JsonRead, NestingLimitAndMessage) {
    auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    // The default limit is inclusive: 200 open brackets pass and 201 do not.
    EXPECT_NO_THROW(read(nested(200)));
    EXPECT_THROW(read(nested(201)), kv::JsonParseError);
    EXPECT_THROW(read(nested(100000)), kv::JsonParseError);  // refused, not a stack overflow
    EXPECT_NO_THROW(read(nested(5), {.max_depth = 5}));
    try {
        read("{\n \"a\": 1,\n \"b\": ?\n}");
        // Reached only if read accepts the text; without it a missing exception would pass
        // unnoticed.
        FAIL();
    } catch (const kv::JsonParseError& e) {
        // Line and column count from 1: in the third line, the space, "b" in quotes, colon and
        // space fill columns 1 to 6, so the question mark is at 7.
        EXPECT_STREQ(e.what(), "JSON 格式不对（第 3 行第 7 列）：缺少值");
    }
}
