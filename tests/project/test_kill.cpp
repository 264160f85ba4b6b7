// A thousand saves cut off by SIGKILL at random moments: the plan always loads, never older
// than the last save the child reported, and nothing is ever set aside as broken.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "project/project.hpp"
#include "tests/project/probe.hpp"

namespace fs = std::filesystem;
using kv::project::testing::Probe;

TEST(ProjectKill, project_kill_saves) {
    const fs::path dir = kv::project::testing::fresh_dir("kill_saves");
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    // The kills fall in the child's first 30 ms of saving, after its start-up (measured once:
    // a few milliseconds, longer in a sanitizer build), or during the start-up itself.
    const int start_ms = [&] {
        const fs::path warm = kv::project::testing::fresh_dir("kill_saves_start");
        const auto t0 = std::chrono::steady_clock::now();
        Probe p({"save-loop", warm.string(), "300"});
        Probe::read_for(p.out, 10000, "saved 1\n");
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    }();
    std::uniform_int_distribution<int> delay(0, start_ms + 30);
    int from_file = 0, from_backup = 0, none = 0;
    long last = 0;  // the highest count any child reported saved
    for (int round = 0; round < 1000; ++round) {
        int ms = delay(rng);
        long reported = 0;
        {
            Probe p({"save-loop", dir.string(), "300"});
            std::string out = Probe::read_for(p.out, ms);
            ::kill(p.pid, SIGKILL);
            p.wait();
            out += Probe::read_for(p.out, 1000);  // what the pipe still holds
            for (std::size_t at = out.rfind("saved "); at != std::string::npos;) {
                std::size_t end = out.find('\n', at);
                if (end != std::string::npos) reported = std::stol(out.substr(at + 6, end - at - 6));
                break;
            }
        }
        last = std::max(last, reported);
        kv::project::Recovered r = kv::project::load_or_recover(dir);
        if (!r.loaded) {
            ++none;
            ASSERT_EQ(last, 0) << "round " << round << ", seed " << seed;
            continue;
        }
        (r.notes.empty() ? from_file : from_backup)++;
        const long counter = std::stol(r.loaded->plan.header.get("批次/工单号"));
        // Each child counts from 1 again; a save it reported is on the disk.
        ASSERT_GE(counter, reported) << "round " << round << ", seed " << seed;
        for (const auto& e : fs::directory_iterator(dir))
            ASSERT_EQ(e.path().filename().string().find(".bad-"), std::string::npos)
                << e.path() << " round " << round << ", seed " << seed;
    }
    std::printf("start-up %d ms; loads from the plan file %d, from the backup %d, none %d\n", start_ms, from_file,
                from_backup, none);
    EXPECT_GT(from_file, 0);
}
