#include <gtest/gtest.h>

#include "domain/dimparse.hpp"

namespace dp = kv::dimparse;

TEST(ParsedDimRecord, FreshRecordHasNoLimits) {
    dp::ParsedDim d{.raw = "x"};
    EXPECT_FALSE(d.category);
    EXPECT_EQ(d.confidence, dp::CONF_OK);
    EXPECT_FALSE(d.has_tolerance());
    EXPECT_FALSE(d.usl());
    EXPECT_FALSE(d.lsl());
    EXPECT_FALSE(d.tol_band());
}
