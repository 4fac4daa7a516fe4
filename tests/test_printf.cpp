// The printf dialect: conversions, fields, truncation, measuring, own conversions and case styles.
#include <gtest/gtest.h>

#include "orvik_strings.h"
#include "test_support.h"

TEST(Printf, EmptyFormat)
{
    u8 buf[8] = {1};
    OA_String s = stringf(sizeof(buf), buf, "");
    EXPECT_EQ(s.size, 0u);
    EXPECT_EQ(buf[0], 0);
}
