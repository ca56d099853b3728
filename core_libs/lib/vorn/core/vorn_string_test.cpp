/*
 * Tests the VornString API by running each test body as a firmware task on a simulated kernel,
 * then checking the results on the host once the run ends. `run` spawns the task and boots the
 * chip, and `keep` copies string text into `results` while the body runs. The normal tests expect
 * the run to reach its time limit with `done` set. The misuse tests expect the chip to halt, with
 * the exact text of the failed check as its halt message.
 */
#include "core/vorn_string.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/log_test_support.h"
#include "core/memmgr_heap.h"

namespace {

class VornStringTest : public ::testing::Test {
   protected:
    // The body sets `done` only after it returns normally, so a run that reaches its limit without
    // `done` shows the body stopped early.
    EngineRunResult run(std::function<void()> body) {
        sim.spawn("StringTest", 10, [this, body] {
            body();
            done = true;
        });
        sim.boot([this] { log.attach(); });
        // LimitReached is the expected outcome because the simulation runs the full 100 ms even
        // after the task ends; a failed check shows up as Halted instead.
        return sim.run_for(sim_ms(100));
    }

    // Copies a firmware string's text to the host side.
    void keep(VornString* string) {
        const char* text = vorn_string_get_cstr(string);
        // The text pointer is fetched before the host scope opens, and the copy into `results`
        // happens inside it.
        EngineHostScope host;
        results.emplace_back(text);
    }

    KernelSim sim;
    LogCapture log;
    bool done = false;
    std::vector<std::string> results;
};

TEST_F(VornStringTest, SevenBytesStayInlineTheEighthMovesToTheHeap) {
    // Seven starts at 1, not 0, so the test fails if the body never gets to measure it.
    std::size_t heap_used_by_seven = 1, heap_used_by_eight = 0;
    ASSERT_EQ(run([&] {
                  VornString* string = vorn_string_alloc();
                  // The free heap is read after the allocation, so only the memory taken for the
                  // text is counted.
                  const std::size_t empty = xPortGetFreeHeapSize();
                  vorn_string_set_str(string, "abcdefg");
                  heap_used_by_seven = empty - xPortGetFreeHeapSize();
                  vorn_string_push_back(string, 'h');
                  heap_used_by_eight = empty - xPortGetFreeHeapSize();
                  keep(string);
                  vorn_string_free(string);
              }),
              EngineRunResult::LimitReached);
    ASSERT_TRUE(done);
    EXPECT_EQ(heap_used_by_seven, 0u);
    EXPECT_GT(heap_used_by_eight, 0u);
    EXPECT_EQ(results, (std::vector<std::string>{"abcdefgh"}));
}

TEST_F(VornStringTest, EditingOperations) {
    ASSERT_EQ(run([&] {
                  VornString* string = vorn_string_alloc_set_str("abcdef");
                  vorn_string_mid(string, 1, 3);
                  keep(string);  // bcd
                  vorn_string_set_str(string, "\r\n  ok \n");
                  vorn_string_trim(string, " \r\n");
                  keep(string);  // ok
                  vorn_string_set_str(string, "hello world");
                  // Replacing 5 characters at index 6 swaps "world" for "there, friend", giving
                  // "hello there, friend".
                  vorn_string_replace_at(string, 6, 5, "there, friend");
                  keep(string);
                  // Keeps "hello", then appends " 42-x".
                  vorn_string_left(string, 5);
                  vorn_string_cat_printf(string, " %d-%s", 42, "x");
                  keep(string);
                  // Appending the string to itself doubles it.
                  vorn_string_cat(string, string);
                  keep(string);
                  VornString* other = vorn_string_alloc_set_str("0123456789");
                  // Index 7 with length 10 on a 10-character source leaves only 3 characters, so
                  // the length is cut to "789".
                  vorn_string_set_n(string, other, 7, 10);
                  keep(string);  // 789
                  // Dropping the first 5 of 3 characters leaves nothing.
                  vorn_string_right(string, 5);
                  keep(string);  // empty
                  vorn_string_printf(string, "%s", "long enough to need the heap");
                  vorn_string_move(other, string);
                  keep(other);
                  vorn_string_reset(other);
                  keep(other);
                  vorn_string_free(other);
              }),
              EngineRunResult::LimitReached);
    ASSERT_TRUE(done);
    EXPECT_EQ(results, (std::vector<std::string>{"bcd", "ok", "hello there, friend", "hello 42-x",
                                                 "hello 42-xhello 42-x", "789", "",
                                                 "long enough to need the heap", ""}));
}

TEST_F(VornStringTest, QueriesAndSearches) {
    std::size_t absent = 0, at_size = 0, found_char = 0, found_str = 0, from_start = 0;
    bool equal = false, starts = false, hash_same = false;
    int ordering = 0;
    ASSERT_EQ(run([&] {
                  VornString* a = vorn_string_alloc_set_str("abcabc");
                  VornString* b = vorn_string_alloc_set(a);
                  absent = vorn_string_search_char(a, 'z', 0);
                  // A start equal to the size is allowed and just finds nothing; a start one past
                  // the size halts, as in the SearchBeyondSize case.
                  at_size = vorn_string_search_char(a, 'a', vorn_string_size(a));
                  found_char = vorn_string_search_char(a, 'a', 1);
                  found_str = vorn_string_search_str(a, "ca", 0);
                  // Searching from index 1 skips the match at 0 and finds the one at 3.
                  from_start = vorn_string_search_str(a, "abc", 1);
                  equal = vorn_string_equal(a, b) && vorn_string_equal_str(a, "abcabc");
                  starts = vorn_string_start_with(a, "abca") && !vorn_string_start_with(a, "b");
                  hash_same = vorn_string_hash(a) == vorn_string_hash(b);
                  vorn_string_push_back(b, 'd');
                  // `b` is now "abcabcd", so `a` is a strict prefix of it and compares lower.
                  ordering = vorn_string_cmp(a, b);
                  vorn_string_free(a);
                  vorn_string_free(b);
              }),
              EngineRunResult::LimitReached);
    ASSERT_TRUE(done);
    EXPECT_EQ(absent, VORN_STRING_FAILURE);
    EXPECT_EQ(at_size, VORN_STRING_FAILURE);
    EXPECT_EQ(found_char, 3u);
    EXPECT_EQ(found_str, 2u);
    EXPECT_EQ(from_start, 3u);
    EXPECT_TRUE(equal);
    EXPECT_TRUE(starts);
    EXPECT_TRUE(hash_same);
    EXPECT_LT(ordering, 0);
}

// Each case runs `trigger` on a fresh "abc" string and expects `message` to match the halt message
// exactly.
struct StringMisuse {
    const char* name;
    void (*trigger)(VornString*);
    const char* message;
};

// Test names show the case, not its bytes.
void PrintTo(const StringMisuse& c, std::ostream* out) {
    *out << c.name;
}

// "abc" has size 3, so start 4 and index 3 are the first values past each check's bound.
const StringMisuse kStringMisuses[] = {
    {"SearchBeyondSize", [](VornString* s) { vorn_string_search_char(s, 'a', 4); }, "start <= string->size"},
    {"CharOutside", [](VornString* s) { vorn_string_get_char(s, 3); }, "index < string->size"},
    {"NullText", [](VornString* s) { vorn_string_set_str(s, nullptr); },
     "string != nullptr && text != nullptr"},
};

class VornStringMisuseTest : public VornStringTest, public ::testing::WithParamInterface<StringMisuse> {};

TEST_P(VornStringMisuseTest, StopsWithTheFailedCondition) {
    ASSERT_EQ(run([] { GetParam().trigger(vorn_string_alloc_set_str("abc")); }), EngineRunResult::Halted);
    EXPECT_EQ(engine_halt_message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(String, VornStringMisuseTest, ::testing::ValuesIn(kStringMisuses),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
