// Hostile drawings: content built to make the drawing-to-plan flow grow faster than its input.
// Each fixture is generated here, laid over a real drawing, and run through the plan_drawing
// tool in a limited address space; each must end with a plan (exit 0, JSON) or a refusal
// (exit 1, a message for people). The suite's time-out is the guard against slowness.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "../support/pdf_fixtures.hpp"

namespace fs = std::filesystem;

namespace {

fs::path tmp_dir() {
    const char* env = std::getenv("KV_TEST_TMP");
    fs::path p = env && *env ? env : fs::temp_directory_path();
    p /= "hostile_" + std::to_string(::getpid());
    fs::create_directories(p);
    return p;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A message for people holds Chinese text (a UTF-8 lead byte of the CJK unified block).
bool has_cjk(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0xE4 && c <= 0xE9) return true;
    return false;
}

const fs::path kDrawing = fs::path(KV_SHARED_DIR) / "drawings" / "pdf" / "P0010_REV_E.pdf";

// One string of 32,000 characters, squeezed (1 Tz) to fit across the sheet.
std::string long_string() {
    return "BT /KvF1 6 Tf 1 Tz 60 60 Td (" + std::string(32000, '7') + ") Tj ET\n";
}

// 2,000 digits without advance (0 Tz), turned 45 degrees.
std::string stacked_digits() {
    std::string digits;
    for (int i = 0; i < 2000; ++i) digits += static_cast<char>('0' + i % 10);
    return "BT /KvF1 9 Tf 0 Tz 0.7071 0.7071 -0.7071 0.7071 400 300 Tm (" + digits + ") Tj ET\n";
}

// 200,000 short path segments, each its own subpath.
std::string many_segments() {
    std::string s = "0.2 w\n";
    s.reserve(200000 * 28);
    unsigned x = 12345;
    for (int i = 0; i < 200000; ++i) {
        x = x * 1103515245u + 12345u;
        const int a = 50 + static_cast<int>((x >> 8) % 1000), b = 50 + static_cast<int>((x >> 18) % 700);
        s += std::to_string(a) + " " + std::to_string(b) + " m " + std::to_string(a + 3) + " " + std::to_string(b + 2) +
             " l\n";
    }
    return s + "S\n";
}

// 100,000 marked-content sections opened and never closed.
std::string nested_marked() {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += "/P BMC\n";
    return s + "BT /KvF1 8 Tf 100 100 Td (12.5) Tj ET\n";
}

// An array 100,000 deep, as an operand.
std::string deep_array() { return std::string(100000, '[') + std::string(100000, ']') + " pop\n"; }

// One operator a million times over.
std::string repeated_operator() {
    std::string s;
    s.reserve(2000000);
    for (int i = 0; i < 1000000; ++i) s += "n\n";
    return s;
}

// Segments meeting at four points, 40,000 of them.
std::string hub_segments() { return kvtest::hub_segments(40000); }

// 16,000 small curves leaving four points.
std::string hub_curves() { return kvtest::hub_curves(16000); }

// 20,000 number texts with their deviations.
std::string number_runs() { return kvtest::number_runs(20000, "/KvF1"); }

struct Fixture {
    const char* name;
    std::string (*content)();
};

class Hostile : public ::testing::TestWithParam<Fixture> {};

TEST_P(Hostile, EndsWithAPlanOrARefusal) {
    ASSERT_TRUE(fs::exists(kDrawing)) << kDrawing;
    const Fixture& f = GetParam();
    const fs::path dir = tmp_dir();
    const fs::path pdf = dir / (std::string(f.name) + ".pdf");
    kvtest::overlay_copy(kDrawing.string(), pdf.string(), f.content());
    const fs::path out = dir / (std::string(f.name) + "_out.pdf");
    const fs::path json = dir / (std::string(f.name) + ".json");
    const fs::path err = dir / (std::string(f.name) + ".err");
    // A 2 GB address space: a step that grows far beyond its input fails here instead of swapping.
    // (A sanitizer build reserves far more address space for its own bookkeeping: there the
    // sanitizer's own limit on resident memory, with room for its overhead, stands in.)
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit = "ASAN_OPTIONS=hard_rss_limit_mb=5000 ";
#else
    const std::string limit = "ulimit -v 2000000; ";
#endif
    const std::string cmd = limit + "'" + std::string(KV_PLAN_DRAWING) + "' '" + pdf.string() +
                            "' --pdf '" + out.string() + "' --layout > '" + json.string() + "' 2> '" +
                            err.string() + "'";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << f.name << ": ended by a signal";
    const int code = WEXITSTATUS(status);
    const std::string message = slurp(err);
    if (code == 0) {
        const auto j = nlohmann::json::parse(slurp(json), nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << f.name << ": output is not JSON";
        EXPECT_TRUE(j.contains("plan")) << f.name;
        EXPECT_TRUE(fs::exists(out)) << f.name;
    } else {
        EXPECT_EQ(code, 1) << f.name << ": " << message;
        EXPECT_TRUE(has_cjk(message)) << f.name << ": " << message;
    }
    fs::remove(out);
}

INSTANTIATE_TEST_SUITE_P(Generated, Hostile,
                         ::testing::Values(Fixture{"long_string", long_string},
                                           Fixture{"stacked_digits", stacked_digits},
                                           Fixture{"many_segments", many_segments},
                                           Fixture{"nested_marked", nested_marked},
                                           Fixture{"deep_array", deep_array},
                                           Fixture{"repeated_operator", repeated_operator},
                                           Fixture{"hub_segments", hub_segments},
                                           Fixture{"hub_curves", hub_curves},
                                           Fixture{"number_runs", number_runs}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
