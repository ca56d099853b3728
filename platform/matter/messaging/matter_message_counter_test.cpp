#include "matter/matter_message_counter.h"

#include <gtest/gtest.h>

#include "matter_messaging_test_support.h"

namespace {

// Feeds counters in order; each row says whether the window took it as new.
struct Step {
    std::uint32_t counter;
    bool is_new;
};

void feed(const std::vector<Step>& steps, bool may_wrap) {
    MatterCounterWindow window = {};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.counter);
        const bool is_new =
            matter_counter_window_check(window, step.counter, may_wrap) == MatterCounterVerdictNew;
        EXPECT_EQ(is_new, step.is_new);
        if (is_new) matter_counter_window_commit(window, step.counter, may_wrap);
    }
}

TEST(MatterMessageCounter, SecureWindowTrustsTheFirstThenDropsRepeatsAndTheFarPast) {
    feed({{1000, true},
          {1000, false},  // the same again
          {1002, true},
          {1001, true},  // late but inside the window
          {1001, false},
          {970, true},    // 32 behind: the window's oldest slot
          {969, false},   // 33 behind: outside, a secure peer never goes back
          {1040, true},   // a jump shifts the window
          {1002, false},  // now 38 behind
          {1010, true},   // 30 behind and never seen
          {0xFFFFFFFF, true},
          {0, false}},  // a secure session never wraps
         false);
}

TEST(MatterMessageCounter, UnsecuredWindowStartsAgainWhenTheSenderRestartsOrWraps) {
    feed({{0xFFFFFFF0, true},
          {0xFFFFFFF0, false},
          {0x00000002, true},  // wrapped: ahead modulo 2^32
          {0xFFFFFFF1, true},  // 17 behind across the wrap, unseen
          {0xFFFFFFF1, false},
          {0x90000000, true},  // far behind: the sender started again
          {0x90000000, false},
          {0x8FFFFFFF, true}},
         true);
}

TEST(MatterMessageCounter, CountersStartRandomBelow2To28AndASecureOneNeverWraps) {
    MatterTestRandom random;
    for (int i = 0; i < 100; i++) {
        MatterMessageCounter counter;
        ASSERT_EQ(matter_message_counter_init(counter, random), MatterErrorOk);
        EXPECT_GE(counter.next, 1u);
        EXPECT_LE(counter.next, 1u << 28);
    }
    MatterMessageCounter counter = {0xFFFFFFFF};
    std::uint32_t value = 0;
    ASSERT_EQ(matter_message_counter_take(counter, false, value), MatterErrorOk);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_EQ(matter_message_counter_take(counter, false, value), MatterErrorMessageCounterExhausted);
    EXPECT_EQ(matter_message_counter_take(counter, true, value), MatterErrorOk);
    EXPECT_EQ(value, 0u);
}

}  // namespace
