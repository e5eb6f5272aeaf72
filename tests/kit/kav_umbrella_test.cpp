// Compiled against kav.h alone, as code outside the project would be: every
// public header must build together with the others.
#include "kav.h"

#include <gtest/gtest.h>

TEST(kavUmbrellaHeader, ReachesTheKitThroughOneInclude)
{
    kav::kavString text;
    kav::kavString::Format(text, 16, "%i", 42);
    EXPECT_EQ(text, "42");
    EXPECT_EQ(kav::kavCrypt::Base64Encode(reinterpret_cast<const unsigned char*>("f"), 1), "Zg==");
}
