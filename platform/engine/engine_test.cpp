#include "engine/engine.h"
#include <gtest/gtest.h>
TEST(EngineRandom, SameSeedSameSequence) {
    EngineRandom a(7), b(7), c(8);
    for (int i = 0; i < 100; i++) EXPECT_EQ(a.next_u64(), b.next_u64());
    EXPECT_NE(EngineRandom(7).next_u64(), c.next_u64());
}
