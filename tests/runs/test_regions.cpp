#include <gtest/gtest.h>

#include "extract/regions.hpp"

using namespace kv::regions;

TEST(Regions, UnionOfTwo) {
    EXPECT_EQ(union_of({Rect{0, 0, 10, 10}, Rect{5, -5, 20, 8}}), (Rect{0, -5, 20, 10}));
}
