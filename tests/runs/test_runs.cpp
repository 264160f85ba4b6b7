#include <gtest/gtest.h>

#include "extract/runs.hpp"

using namespace kv::runs;

TEST(Runs, EmptyInputGivesNoRuns) { EXPECT_TRUE(build_runs({}).empty()); }
