/*
 * Exercises the firmware heap through the C allocation calls that firmware code makes. Each test
 * runs a lambda on a "HeapTest" thread through the fixture's run, then checks the values the
 * lambda captured by reference and the fixture's done flag. The normal tests cover block cost,
 * zero-filled reuse, merging of freed neighbours, realloc contents, which code allocates from the
 * arena, region size and per-thread accounting. The parameterised suite checks that each misuse
 * halts the engine with a given message, and that the log shows that message followed by a
 * register dump.
 */
#include "core/memmgr_heap.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "core/log_test_support.h"
#include "core/memmgr.h"
#include "soc/soc_ram.h"

namespace {

// Called through pointers so the compiler cannot drop allocations whose results it
// sees unused.
void* (*volatile const test_malloc)(std::size_t) = &malloc;
void* (*volatile const test_realloc)(void*, std::size_t) = &realloc;
void (*volatile const test_free)(void*) = &free;

using MemmgrHeapTest = LoggedTaskTest;

// Returns true for a size of zero, because the loop never runs.
bool all_zero(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; i++)
        if (bytes[i] != 0) return false;
    return true;
}

// The expected numbers fit an 8-byte header with blocks rounded to 8 bytes: 1 + 8 rounds up to a
// 16-byte block.
TEST_F(MemmgrHeapTest, SmallBlockCostsSixteenBytesAndReuseComesZeroed) {
    std::size_t free_before = 0, free_after_one = 0;
    bool reused = false, zeroed = false;
    ASSERT_EQ(run("HeapTest",
                  [&] {
                      void* warm = test_malloc(32);  // the first allocation sets the heap up
                      free_before = xPortGetFreeHeapSize();
                      auto* p = static_cast<unsigned char*>(test_malloc(1));
                      free_after_one = xPortGetFreeHeapSize();
                      // The 16-byte block has 8 payload bytes, so dirtying all 8 stays inside it.
                      // malloc(8) needs the same 16-byte block (8 + 8), so first fit hands back
                      // this address. That makes the zero check test the heap's clearing of bytes
                      // a previous owner wrote.
                      std::memset(p, 0xAA, 8);
                      test_free(p);
                      auto* q = static_cast<unsigned char*>(test_malloc(8));
                      reused = q == p;
                      zeroed = all_zero(q, 8);
                      test_free(q);
                      test_free(warm);
                  }),
              EngineRunResult::LimitReached);
    ASSERT_TRUE(done);
    EXPECT_EQ(free_before - free_after_one, 16u);
    EXPECT_TRUE(reused);
    EXPECT_TRUE(zeroed);
}

TEST_F(MemmgrHeapTest, FreedNeighboursMergeIntoOneBlock) {
    std::size_t largest_after_a = 0, largest_after_b = 0, largest_after_c = 0, largest_full = 0;
    ASSERT_EQ(run("HeapTest",
                  [&] {
                      void* a = test_malloc(100);  // 112-byte blocks
                      void* b = test_malloc(100);
                      void* c = test_malloc(100);
                      // Take the rest of the region so only freed blocks remain free.
                      void* rest = test_malloc(memmgr_heap_get_max_free_block() - 8);
                      // rest asks for the largest block minus its 8-byte header, so it takes that
                      // block whole, and with no free block left this reads 0.
                      largest_full = memmgr_heap_get_max_free_block();
                      test_free(a);
                      // a's neighbours b and rest are still allocated, so a stays alone as one
                      // 112-byte free block.
                      largest_after_a = memmgr_heap_get_max_free_block();
                      // c is freed before b so that b is the block that joins both freed
                      // neighbours at once: 112 + 112 + 112 = 336.
                      test_free(c);
                      test_free(b);
                      largest_after_b = memmgr_heap_get_max_free_block();
                      test_free(rest);
                      largest_after_c = memmgr_heap_get_max_free_block();
                  }),
              EngineRunResult::LimitReached);
    ASSERT_TRUE(done);
    EXPECT_EQ(largest_full, 0u);
    EXPECT_EQ(largest_after_a, 112u);
    EXPECT_EQ(largest_after_b, 3 * 112u);
    // Everything but the log's handler node is free again, in one piece.
    EXPECT_EQ(largest_after_c, xPortGetFreeHeapSize());
    // The low-water mark was recorded while rest held the whole remaining region.
    EXPECT_LT(xPortGetMinimumEverFreeHeapSize(), 112u);
}

TEST_F(MemmgrHeapTest, ReallocKeepsContentAndZeroesTheRest) {
    unsigned char grown[64] = {};
    ASSERT_EQ(run("HeapTest",
                  [&] {
                      // Fills freed space at the front of the heap with 0xFF, so zeros seen after
                      // the realloc must come from the heap's zero-filling.
                      void* dirty = test_malloc(64);
                      std::memset(dirty, 0xFF, 64);
                      test_free(dirty);
                      auto* p = static_cast<unsigned char*>(test_malloc(8));
                      std::memcpy(p, "ABCDEFGH", 8);
                      auto* q = static_cast<unsigned char*>(test_realloc(p, 64));
                      std::memcpy(grown, q, sizeof(grown));
                      test_free(q);
                  }),
              EngineRunResult::LimitReached);
    ASSERT_TRUE(done);
    EXPECT_EQ(std::memcmp(grown, "ABCDEFGH", 8), 0);
    EXPECT_TRUE(all_zero(grown + 8, 56));
}

// Freeing two neighbours leaves the second one's header inside the merged free block.
// An allocation that takes the block whole (the remainder is too small to split) has
// its payload run past the requested size over that header; growing it must not carry
// those bytes along.
TEST_F(MemmgrHeapTest, ReallocGrowingOverAMergedHeaderExposesOnlyZeros) {
    bool reused = false;
    std::size_t payload = 0;
    unsigned char grown[64] = {};
    ASSERT_EQ(run("HeapTest",
                  [&] {
                      void* x = test_malloc(24);  // a 32-byte block
                      void* y = test_malloc(8);   // a 16-byte block right after it
                      // Keeps the merged x+y block from joining the rest of the free region, so it
                      // stays at 32 + 16 = 48 bytes.
                      void* guard = test_malloc(8);
                      test_free(x);
                      test_free(y);  // merges into x's block: y's header now sits in free space
                      // 24 bytes needs a 32-byte block, and the 48-byte merged block leaves only
                      // 16, so it is handed out whole. The payload starts 8 bytes into the block
                      // and y's old header sat at block bytes 32..39, so that header lies at
                      // payload offsets 24..31.
                      auto* p = static_cast<unsigned char*>(test_malloc(24));
                      reused = p == x;
                      payload = malloc_usable_size(p);
                      std::memset(p, 'A', 24);
                      auto* q = static_cast<unsigned char*>(test_realloc(p, 64));
                      std::memcpy(grown, q, sizeof(grown));
                      test_free(q);
                      test_free(guard);
                  }),
              EngineRunResult::LimitReached);
    ASSERT_TRUE(done);
    ASSERT_TRUE(reused);
    ASSERT_EQ(payload, 40u);  // 48-byte block: the 16 left over were not split off
    EXPECT_TRUE(std::all_of(grown, grown + 24, [](unsigned char c) { return c == 'A'; }));
    // Offsets 24..31 are where y's header sat, and bytes from there up to 64 must all read zero
    // after the grow.
    EXPECT_TRUE(all_zero(grown + 24, 40));
}

TEST_F(MemmgrHeapTest, FirmwareThreadsAllocateFromTheArenaHostCodeDoesNot) {
    bool firmware_in_arena = false, scoped_in_arena = true;
    std::size_t free_during = 0;
    ASSERT_EQ(run("HeapTest",
                  [&] {
                      // 100 characters exceed any small-string buffer, so the text lives in an
                      // allocation.
                      std::string text(100, 'x');
                      firmware_in_arena = soc_ram_heap_contains(text.data());
                      free_during = xPortGetFreeHeapSize();
                      // Locals are destroyed in reverse order, so host_text is freed inside the
                      // scope, while text is freed after the scope ends, back into the firmware
                      // heap.
                      EngineHostScope host;
                      std::string host_text(100, 'y');
                      scoped_in_arena = soc_ram_heap_contains(host_text.data());
                  }),
              EngineRunResult::LimitReached);
    ASSERT_TRUE(done);
    std::string test_text(100, 'z');
    EXPECT_TRUE(firmware_in_arena);
    EXPECT_FALSE(scoped_in_arena);
    EXPECT_FALSE(soc_ram_heap_contains(test_text.data()));
    // text was still live when free_during was read and has been freed since, so the free space
    // must have grown.
    EXPECT_LT(free_during, xPortGetFreeHeapSize());
}

TEST_F(MemmgrHeapTest, RegionSizeComesFromTheBench) {
    // The size is set before run, so the heap region is built at this size when the first
    // allocation sets it up.
    soc_ram_set_heap_size(64 * 1024);
    ASSERT_EQ(run("HeapTest", [] { test_free(test_malloc(16)); }), EngineRunResult::LimitReached);
    EXPECT_LE(xPortGetTotalHeapSize(), 64u * 1024);
    // The check lets up to 48 bytes of the set size be absent from the reported total.
    EXPECT_GE(xPortGetTotalHeapSize(), 64u * 1024 - 48);
    EXPECT_EQ(memmgr_get_total_heap(), xPortGetTotalHeapSize());
}

// Accounting counts requested bytes, not block sizes. 10 + 20 gives 30, whereas the blocks would
// be 24 + 32 = 56.
TEST_F(MemmgrHeapTest, ThreadAccountingCountsLiveAllocations) {
    std::size_t after_two = 0, after_free = 0, untraced = 0, after_disable = 0;
    ASSERT_EQ(run("HeapTest",
                  [&] {
                      KernelTaskHandle self = kernel_task_get_current();
                      memmgr_heap_enable_thread_trace(self);
                      void* a = test_malloc(10);
                      void* b = test_malloc(20);
                      after_two = memmgr_heap_get_thread_memory(self);
                      test_free(a);
                      after_free = memmgr_heap_get_thread_memory(self);
                      // The idle task never had tracing enabled, so it reads as all ones.
                      untraced = memmgr_heap_get_thread_memory(kernel_get_idle_task());
                      memmgr_heap_disable_thread_trace(self);
                      after_disable = memmgr_heap_get_thread_memory(self);
                      test_free(b);
                  }),
              EngineRunResult::LimitReached);
    ASSERT_TRUE(done);
    EXPECT_EQ(after_two, 30u);
    EXPECT_EQ(after_free, 20u);
    EXPECT_EQ(untraced, SIZE_MAX);
    EXPECT_EQ(after_disable, SIZE_MAX);
}

// name labels the generated test, trigger runs on the firmware thread, and message is the expected
// halt text.
struct HeapCrashCase {
    const char* name;
    void (*trigger)();
    const char* message;
};

// Test names show the case, not its bytes.
void PrintTo(const HeapCrashCase& c, std::ostream* out) {
    *out << c.name;
}

// Runs as an interrupt handler, where any heap call is expected to halt with "memmgt in ISR".
void heap_isr_malloc(void*) {
    test_free(test_malloc(16));
}

const HeapCrashCase kHeapCrashCases[] = {
    {"MallocZero",
     [] {
         // volatile keeps the size unknown to the compiler, so the call really happens with zero.
         volatile std::size_t zero = 0;
         test_free(test_malloc(zero));
     },
     "malloc(0)"},
    {"OutOfMemory",
     [] {
         // Large enough that the test expects the heap to report exhaustion rather than return a
         // block.
         volatile std::size_t huge = 1024 * 1024;
         test_free(test_malloc(huge));
     },
     "out of memory"},
    {"DoubleFree",
     [] {
         void* p = test_malloc(32);
         test_free(p);
         // The second free of the same pointer is expected to stop the chip in the kernel's
         // assert.
         test_free(p);
     },
     "FreeRTOS Assert"},
    {"MallocInInterrupt",
     [] {
         test_irq_install(heap_isr_malloc, nullptr);
         engine_irq_raise(kTestIrq);
     },
     "memmgt in ISR"},
};

class MemmgrHeapCrashTest : public MemmgrHeapTest, public ::testing::WithParamInterface<HeapCrashCase> {};

// A halt stops the lambda, so done stays false. The message must end a log line, with the dump
// beginning at r0 on the next line.
TEST_P(MemmgrHeapCrashTest, Halts) {
    EXPECT_EQ(run("HeapTest", GetParam().trigger), EngineRunResult::Halted);
    EXPECT_FALSE(done);
    EXPECT_EQ(engine_halt_message(), GetParam().message);
    EXPECT_NE(log.text.find(std::string("] ") + GetParam().message + "\r\n\tr0 : "), std::string::npos)
        << log.text;
}

// Names each instance after its case's name field.
INSTANTIATE_TEST_SUITE_P(Heap, MemmgrHeapCrashTest, ::testing::ValuesIn(kHeapCrashCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
