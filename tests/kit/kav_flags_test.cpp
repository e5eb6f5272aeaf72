/*
 * Checks that a flag mask is tested, set and cleared as a group of bits, and that a copied object
 * keeps its own bits.
 */
#include "kav_flags.h"

#include <gtest/gtest.h>

TEST(kavFlags, EmptyMaskIsAlwaysSet)
{
    EXPECT_TRUE(kav::kavFlags().IsSet(0));
    EXPECT_TRUE(kav::kavFlags(0xFF).IsSet(0));
}

TEST(kavFlags, IsSetNeedsEveryBitOfTheMask)
{
    kav::kavFlags flags(0);
    flags.Set(1);
    EXPECT_TRUE(flags.IsSet(1));
    // 3 is bits 1 and 2 together and 2 is still clear, so a test satisfied by one shared bit would
    // fail here.
    EXPECT_FALSE(flags.IsSet(3));
    flags.Set(2);
    EXPECT_TRUE(flags.IsSet(3));
}

TEST(kavFlags, SetAndClearAreIdempotent)
{
    kav::kavFlags flags(0x05);
    flags.Clear(0x02);
    EXPECT_TRUE(flags.IsSet(0x05));
    EXPECT_FALSE(flags.IsSet(0x02));
    flags.Set(0x01);
    EXPECT_TRUE(flags.IsSet(0x05));
    flags.Clear(0x01);
    EXPECT_FALSE(flags.IsSet(0x01));
    EXPECT_TRUE(flags.IsSet(0x04));

    kav::kavFlags copy = flags;
    copy = 0x08;
    EXPECT_TRUE(copy.IsSet(0x08));
    EXPECT_FALSE(copy.IsSet(0x04));
    EXPECT_TRUE(flags.IsSet(0x04));
}
