// The ids of the first Vorplex nodes of a process. A program of its own: no
// other test may draw from the process-wide generator before this one.
#include "kav_vorplexnode.h"

#include <gtest/gtest.h>

TEST(VorplexNodeUids, FirstNodesOfAProcessCountFromVorplexZero)
{
    kav::kavVorplexNode first;
    kav::kavVorplexApplication named("Home");
    kav::kavVorplexComponent given("Kitchen", "kitchen-1");   // draws nothing
    kav::kavVorplexValue value;

    EXPECT_EQ("vorplex-0", first.GetUid());
    EXPECT_EQ("vorplex-1", named.GetUid());
    EXPECT_EQ("kitchen-1", given.GetUid());
    EXPECT_EQ("vorplex-2", value.GetUid());

    // A holder draws for itself and, at its first value, for its value node.
    kav::kavVorplexValueHolder holder;
    EXPECT_EQ("vorplex-3", holder.GetUid());
    holder.SetValue(kav::kavValue(1));
    ASSERT_NE(nullptr, holder.GetHeldValue());
    EXPECT_EQ("vorplex-4", holder.GetHeldValue()->GetUid());
}
