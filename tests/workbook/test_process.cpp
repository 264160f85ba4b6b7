/*
 * Runs small shell commands through run_process and checks the outcome it reports: output, exit
 * code, time-out, or failure to start. The tests that leave processes behind use the returned pid
 * as a process group id, and live_in_group scans /proc for members still running. Because killed
 * processes vanish a little later than the call returns, those tests poll for about a second
 * before the final check. The /proc scan ties the code to Linux.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "fixtures.hpp"
#include "platform/os/process.hpp"
#include "util/errors.hpp"

namespace fs = std::filesystem;
using namespace kv::platform;
using namespace std::chrono_literals;

namespace {

// Live (not yet reaped or zombie) processes of a process group.
int live_in_group(int pgid) {
    int n = 0;
    for (auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        // Only the all-digit entries of /proc are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string s;
        try {  // a process that ends while it is read throws out of the stream: it is not live
            std::ifstream in(e.path() / "stat");
            s.assign(std::istreambuf_iterator<char>(in), {});
        } catch (const std::exception&) {
            continue;
        }
        // The command name sits in parentheses and may itself hold spaces or a ')', so the fields
        // are counted from the last one. In "42 (a) b) S 1 40" the scan starts after "b)" and
        // reads state S, parent 1, group 40.
        auto close = s.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (std::sscanf(s.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == pgid && state != 'Z')
            ++n;
    }
    return n;
}

TEST(Process, ArgumentsReachTheProgramAsGiven) {
    ProcessSpec spec;
    // The word "sh" after the script becomes $0, so "$@" holds just the three arguments behind it.
    // printf repeats its format for each, ending each with a bar, which shows where one argument
    // stops and that "$HOME" was not expanded.
    spec.argv = {"/bin/sh", "-c", "printf '%s|' \"$@\"; echo; echo \"$TMPDIR\"; pwd; exit 7", "sh", "a b", "; rm -rf x", "$HOME"};
    fs::path dir = kvtest::private_tmp("proc-cwd");
    spec.cwd = dir;
    spec.env = {{"KV_SAMPLE", "1"}};
    ProcessResult r = run_process(spec);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_FALSE(r.timed_out);
    std::istringstream out(r.output);
    std::string args, tmp, cwd;
    std::getline(out, args);
    std::getline(out, tmp);
    std::getline(out, cwd);
    EXPECT_EQ(args, "a b|; rm -rf x|$HOME|");
    EXPECT_EQ(fs::path(cwd), dir);
    EXPECT_NE(tmp.find("kv-proc-"), std::string::npos);
    EXPECT_FALSE(fs::exists(tmp));  // the private temporary folder is gone afterwards
    fs::remove_all(dir);
}

TEST(Process, TimeOutKillsTheWholeGroup) {
    ProcessSpec spec;
    // The first sleep runs in the background, so killing the shell alone would leave it alive in
    // the group.
    spec.argv = {"/bin/sh", "-c", "sleep 30 & sleep 30; echo never"};
    spec.timeout = 300ms;
    auto t0 = std::chrono::steady_clock::now();
    ProcessResult r = run_process(spec);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(r.timed_out);
    EXPECT_LT(took, 10s);
    EXPECT_EQ(r.output.find("never"), std::string::npos);
    // At most 50 waits of 20 ms, one second in all, ending early once the group is empty.
    for (int i = 0; i < 50 && live_in_group(r.pid) > 0; ++i) ::usleep(20000);
    EXPECT_EQ(live_in_group(r.pid), 0);
}

TEST(Process, HelpersLeftBehindAreEnded) {
    ProcessSpec spec;
    // The helper's output goes to /dev/null, so it does not hold the shell's output open after the
    // shell exits.
    spec.argv = {"/bin/sh", "-c", "sleep 30 >/dev/null 2>&1 & exit 0"};
    ProcessResult r = run_process(spec);
    EXPECT_EQ(r.exit_code, 0);
    for (int i = 0; i < 50 && live_in_group(r.pid) > 0; ++i) ::usleep(20000);
    EXPECT_EQ(live_in_group(r.pid), 0);
}

TEST(Process, MissingProgramAndBadArguments) {
    ProcessSpec spec;
    spec.argv = {"kv-no-such-program-here"};
    ProcessResult r = run_process(spec);
    // A program that cannot be started is reported in the result, while an argument that cannot be
    // passed on throws.
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.spawn_errno, ENOENT);
    EXPECT_FALSE(find_program("kv-no-such-program-here").has_value());
    EXPECT_TRUE(find_program("sh").has_value());
    // The explicit length keeps the NUL inside the string. Program arguments are C strings, so the
    // program would see only "a".
    spec.argv = {"/bin/echo", std::string("a\0b", 3)};
    EXPECT_THROW(run_process(spec), kv::ValueError);
}

}  // namespace
