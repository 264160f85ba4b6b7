// Replacements of two files together cut off by SIGKILL at random moments: at once after each
// kill both targets are whole (an old or a new generation, never missing and never cut off),
// and after the recovery that the next start runs both hold one generation, no older than the
// last one the child reported, with nothing beside them and no journal left.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "core/safewrite.hpp"
#include "platform/os/fileops.hpp"
#include "tests/core/replace_loop.hpp"
#include "tests/project/probe.hpp"

namespace fs = std::filesystem;
using kv::project::testing::Probe;

namespace {

std::optional<long> whole(const fs::path& p, int k) {
    std::error_code ec;
    if (!fs::exists(p, ec)) return std::nullopt;
    return kvtest::generation_of(kv::platform::file_ops().read_file(p), k);
}

std::size_t entries(const fs::path& d) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

}  // namespace

TEST(ReplaceKill, KilledReplacementsLeaveEveryTargetWhole) {
    const fs::path dir = kv::project::testing::fresh_dir("replace_kill");
    const fs::path data = kv::project::testing::fresh_dir("replace_kill_data");
    ::setenv("LOCALAPPDATA", data.c_str(), 1);  // the child's data folder and ours
    const fs::path pdf = dir / "图纸.pdf", xlsx = dir / "报告.xlsx";
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> delay(0, 40);
    int pending = 0, undone = 0;
    long last = 0;
    for (int round = 0; round < 250; ++round) {
        const std::string at = "round " + std::to_string(round) + ", seed " + std::to_string(seed);
        long reported = 0;
        {
            Probe p(KV_REPLACE_LOOP, {dir.string(), "100000"});
            std::string out = Probe::read_for(p.out, delay(rng));
            ::kill(p.pid, SIGKILL);
            p.wait();
            out += Probe::read_for(p.out, 200);
            if (std::size_t i = out.rfind("done "); i != std::string::npos) {
                std::size_t end = out.find('\n', i);
                if (end != std::string::npos) reported = std::stol(out.substr(i + 5, end - i - 5));
            }
        }
        last = std::max(last, reported);
        const auto a = whole(pdf, 0), b = whole(xlsx, 1);
        if (last > 0) {
            ASSERT_TRUE(a && b) << at;
        } else {
            ASSERT_TRUE(a || !fs::exists(pdf)) << at;
            ASSERT_TRUE(b || !fs::exists(xlsx)) << at;
        }
        const bool journal = entries(kv::safewrite::JOURNAL_DIR()) > 0;
        pending += journal;
        kv::safewrite::recover();
        const auto a2 = whole(pdf, 0), b2 = whole(xlsx, 1);
        ASSERT_EQ(a2.has_value(), b2.has_value()) << at;
        if (a2) {
            ASSERT_EQ(*a2, *b2) << at;
            ASSERT_GE(*a2, reported) << at;
            if (a && b && *a != *b) ++undone;  // killed between the two swaps
        }
        ASSERT_EQ(entries(dir), a2 ? 2u : 0u) << at;
        ASSERT_EQ(entries(kv::safewrite::JOURNAL_DIR()), 0u) << at;
    }
    std::printf("kills with a journal left %d, between the two swaps %d; last generation %ld\n", pending, undone,
                last);
    EXPECT_GT(pending, 0);
}
