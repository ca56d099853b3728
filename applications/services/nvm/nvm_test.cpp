/*
 * Tests the NVM service on a simulated chip. One test checks that the start-up hook blocks until
 * "wifi" exists and that "nvm" openers block until the hook publishes it. Others exercise data,
 * partial, counter, delete, erase and purge calls against the simulated flash, including an
 * injected read fault. Further tests show that two concurrent writers each keep whole values, and
 * that a null handle or a store that fails to open halts the chip.
 */
#include "nvm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/kernel.h"
#include "core/thread.h"
#include "nvm_test_support.h"

namespace {

TEST(NvmService, OpenersWaitForTheHookWhichWaitsForTheProcessor) {
    // NvmTestChip is not used here because this test must create "wifi" itself, and late.
    nwp_sdk_world_set_up(true);
    VornTestChip chip;
    LogCapture log;
    bool done = false;
    bool opened_early = false;
    chip.boot([&] {
        {
            EngineHostScope host;
            log.attach();
        }
        VornThread* hook = vorn_thread_alloc_ex("Hook thread", 2560, [](void*) -> std::int32_t {
            nvm_on_system_start();
            return 0;
        }, nullptr);
        vorn_thread_start(hook);
        VornThread* user = vorn_thread_alloc_ex("User", 1024, [](void* flag) -> std::int32_t {
            vorn_record_open(kNvmRecord);
            *static_cast<bool*>(flag) = true;
            return 0;
        }, &opened_early);
        vorn_thread_start(user);
        // With "wifi" still absent, both the hook and the user thread must stay blocked for these
        // 500 ms.
        vorn_delay_ms(500);
        EXPECT_FALSE(opened_early) << "\"nvm\" must not exist before the processor is up";
        // This unblocks the hook, whose publishing of "nvm" in turn releases both openers.
        vorn_record_create("wifi", nullptr);
        Nvm* nvm = static_cast<Nvm*>(vorn_record_open(kNvmRecord));
        EXPECT_NE(nvm, nullptr);
        // Gives the user thread time to run after "nvm" appears.
        vorn_delay_ms(10);
        EXPECT_TRUE(opened_early);
        vorn_thread_join(hook);
        vorn_thread_free(hook);
        vorn_thread_join(user);
        vorn_thread_free(user);
        done = true;
    });
    chip.run_until(done);
    EXPECT_NE(log.text.find("[Nvm] \x1b[0mInit OK"), std::string::npos) << log.text;
}

TEST(NvmService, KeysCountersAndErasure) {
    NvmTestChip chip;
    chip.boot([](Nvm* nvm) {
        const std::uint8_t pairing[116] = {1, 2, 3};
        std::size_t len = 0;
        std::uint32_t value = 0;
        EXPECT_FALSE(nvm_exists(nvm, kNvmKeyBlePairing, &len));
        EXPECT_TRUE(nvm_write(nvm, kNvmKeyBlePairing, pairing, sizeof pairing));
        EXPECT_TRUE(nvm_exists(nvm, kNvmKeyBlePairing, &len));
        EXPECT_EQ(len, 116u);
        // A null `len` is accepted.
        EXPECT_TRUE(nvm_exists(nvm, kNvmKeyBlePairing, nullptr));
        std::uint8_t back[116] = {};
        EXPECT_TRUE(nvm_read(nvm, kNvmKeyBlePairing, back, sizeof back));
        EXPECT_EQ(std::memcmp(back, pairing, sizeof back), 0);
        std::uint8_t middle[2] = {};
        // Offset 1 and length 2 over {1, 2, 3, ...} give {2, 3}.
        EXPECT_TRUE(nvm_read_partial(nvm, kNvmKeyBlePairing, middle, 1, 2));
        EXPECT_EQ(middle[0], 2);
        EXPECT_EQ(middle[1], 3);

        EXPECT_FALSE(nvm_read_counter(nvm, kNvmKeyCryptoStorageAccessMode, &value));
        // A counter that was never written reads as false and as Absent.
        EXPECT_EQ(nvm_read_counter_ex(nvm, kNvmKeyCryptoStorageAccessMode, &value), NvmReadResultAbsent);
        EXPECT_TRUE(nvm_write_counter(nvm, kNvmKeyCryptoStorageAccessMode, 1));
        // Writing 1 and then incrementing gives 2, both through the out-parameter and on
        // read-back.
        EXPECT_TRUE(nvm_increment_counter(nvm, kNvmKeyCryptoStorageAccessMode, &value));
        EXPECT_EQ(value, 2u);
        EXPECT_TRUE(nvm_read_counter(nvm, kNvmKeyCryptoStorageAccessMode, &value));
        EXPECT_EQ(value, 2u);

        EXPECT_TRUE(nvm_delete(nvm, kNvmKeyBlePairing));
        // The key is already gone, so a second delete fails.
        EXPECT_FALSE(nvm_delete(nvm, kNvmKeyBlePairing));
        EXPECT_TRUE(nvm_erase_all(nvm));
        EXPECT_FALSE(nvm_exists(nvm, kNvmKeyCryptoStorageAccessMode, nullptr));
        EXPECT_FALSE(nvm_read_counter(nvm, kNvmKeyCryptoStorageAccessMode, &value));

        EXPECT_TRUE(nvm_write_counter(nvm, 0x87200, 5));
        // After the purge the key is gone, yet the store accepts a write at once.
        EXPECT_TRUE(nvm_purge_all(nvm));
        EXPECT_FALSE(nvm_exists(nvm, 0x87200, nullptr));
        EXPECT_TRUE(nvm_write_counter(nvm, 0x87200, 6));
        EXPECT_TRUE(nvm_read_counter(nvm, 0x87200, &value));
        EXPECT_EQ(value, 6u);
        // A flash that fails is reported, not hidden.
        nwp_flash_world_fail(NwpFlashOp::Read, UINT32_MAX);
        // A failing read gives Error, not Absent, so callers can tell it from a missing counter.
        EXPECT_EQ(nvm_read_counter_ex(nvm, 0x87200, &value), NvmReadResultError);
        nwp_flash_world_fail(NwpFlashOp::Read, 0);
    });
    chip.run();
}

// Two threads each write 300 equal bytes 20 times to their own key. The last round writes key +
// 19, so key 1 holds 20s and key 2 holds 21s; any interleaving inside a write would mix values.
TEST(NvmService, ThreadsWritingAtOnceNeverInterleave) {
    NvmTestChip chip;
    chip.boot([](Nvm* nvm) {
        struct Writer {
            Nvm* nvm;
            std::uint32_t key;
        };
        auto body = [](void* context) -> std::int32_t {
            auto* w = static_cast<Writer*>(context);
            std::vector<std::uint8_t> data(300);
            for (std::uint32_t round = 0; round < 20; round++) {
                std::fill(data.begin(), data.end(), static_cast<std::uint8_t>(w->key + round));
                EXPECT_TRUE(nvm_write(w->nvm, w->key, data.data(), data.size()));
            }
            return 0;
        };
        Writer a{nvm, 1}, b{nvm, 2};
        VornThread* ta = vorn_thread_alloc_ex("WriterA", 2048, body, &a);
        VornThread* tb = vorn_thread_alloc_ex("WriterB", 2048, body, &b);
        vorn_thread_start(ta);
        vorn_thread_start(tb);
        vorn_thread_join(ta);
        vorn_thread_join(tb);
        vorn_thread_free(ta);
        vorn_thread_free(tb);
        for (std::uint32_t key : {1u, 2u}) {
            std::vector<std::uint8_t> back(300);
            EXPECT_TRUE(nvm_read(nvm, key, back.data(), back.size()));
            EXPECT_EQ(back, std::vector<std::uint8_t>(300, static_cast<std::uint8_t>(key + 19)));
        }
    });
    chip.run();
}

TEST(NvmService, ANullInstanceStopsTheChip) {
    NvmTestChip chip;
    // store()'s null check halts the chip.
    chip.boot([](Nvm*) { nvm_write_counter(nullptr, 1, 1); });
    chip.chip.expect_halt("vorn_check failed");
}

}  // namespace

namespace {

TEST(NvmService, AStoreThatCannotBeOpenedIsLoggedAndStopsTheChip) {
    NvmTestChip chip;
    // Reads fail before the hook opens the store, so the init failure is logged with its code and
    // the check halts the chip.
    chip.boot([](Nvm*) {}, [] { nwp_flash_world_fail(NwpFlashOp::Read, UINT32_MAX); });
    chip.chip.expect_halt("vorn_check failed");
    EXPECT_NE(chip.log.text.find("Failed to open the nvm3 store: 0x000e0008"), std::string::npos) << chip.log.text;
}

}  // namespace
