#include <gtest/gtest.h>

#include "domain/fits.hpp"
#include "util/regex.hpp"

TEST(FitCode, PatternAcceptsOnlyFitCodes) {
    for (const char* ok : {"H7", "f6", "js6", "JS7", "Js7", "h06"}) EXPECT_TRUE(kv::fits::FIT().match(ok)) << ok;
    for (const char* bad : {"I7", "o6", "h7.5", "H123", "H", "H 7", "za6"})
        EXPECT_FALSE(kv::fits::FIT().match(bad)) << bad;
}
