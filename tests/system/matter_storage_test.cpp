// The Matter node's storage across power cycles: a first power-on runs in a child process
// and leaves the flash image, a second one starts from it, as zoz-sim keeps the flash file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "KeyValueStoreManagerImpl.h"
#include "chip/platform_manager.h"
#include "core/kernel.h"
#include "device_services.h"
#include "host_matter.h"
#include "matter_test_records.h"
#include "nvm/nvm.h"
#include "nwp_flash.h"

namespace {

using namespace zoz::host;
using chip::DeviceLayer::Internal::SilabsConfig;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreManagerImpl;

std::uint32_t nvm_u32(Nvm* nvm, std::uint32_t key) {
    std::uint32_t value = 0;
    return nvm_read(nvm, key, &value, sizeof value) ? value : UINT32_MAX;
}

std::vector<std::uint16_t> nvm_map(Nvm* nvm) {
    std::vector<std::uint16_t> map(KeyValueStoreManagerImpl::kSlotCount);
    if (!nvm_read(nvm, SilabsConfig::kConfigKey_KvsStringKeyMap, map.data(), map.size() * 2)) map.clear();
    return map;
}

class MatterStorageSystem : public ::testing::Test {
   protected:
    // Powers on (from `image` when given) and initialises the node; the test thread then
    // serves on_chip.
    void power_on(const std::vector<std::uint8_t>& image = {}) {
        device.then = [this] {
            Nvm* nvm = static_cast<Nvm*>(vorn_record_open(kNvmRecord));
            for (;;) {
                if (work_) {
                    work_(nvm);
                    work_ = nullptr;
                }
                vorn_delay_ms(10);
            }
        };
        device.start({kHostMatterChannelId},
                     image.empty() ? matter_test_commissioning_records() : std::vector<StoredRecord>{},
                     [&image] {
                         if (!image.empty()) {
                             ASSERT_TRUE(nwp_flash_world_load_image(image.data(), image.size()));
                         }
                     });
        device.send(kHostMatterChannelId,
                    *host_matter_initialization(host_matter_test_certification_declaration(), 2, "rev B"));
        device.await(kHostMatterChannelId, 3);  // switch, fabrics, backend ready
    }

    // Runs `work` on the chip's test thread and waits until it is done. Checks stay out here:
    // a failure reported from the chip's thread would stall on the test framework's lock.
    void on_chip(std::function<void(Nvm*)> work) {
        work_ = std::move(work);
        device.run_until([&] { return work_ == nullptr; });
    }

    // Runs the first power-on in a child process and returns the flash it leaves.
    std::vector<std::uint8_t> first_life(const std::function<void()>& life) {
        const std::string path = ::testing::TempDir() + "matter_storage_" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
        const pid_t child = fork();
        if (child == 0) {
            life();
            std::FILE* out = std::fopen(path.c_str(), "wb");
            const bool written = out != nullptr && std::fwrite(nwp_flash_world_image(), 1, kNwpFlashImageSize,
                                                               out) == kNwpFlashImageSize;
            if (out != nullptr) std::fclose(out);
            std::_Exit(::testing::Test::HasFailure() || !written ? 1 : 0);
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first power-on failed";
        std::vector<std::uint8_t> image(kNwpFlashImageSize);
        std::FILE* in = std::fopen(path.c_str(), "rb");
        EXPECT_TRUE(in != nullptr && std::fread(image.data(), 1, image.size(), in) == image.size());
        if (in != nullptr) std::fclose(in);
        std::remove(path.c_str());
        return image;
    }

    DeviceServicesChip device;
    std::function<void(Nvm*)> work_;
};

// The map save after a Delete waits 2 s; a power cut in that window leaves an entry whose
// slot is gone, which the next start clears.
TEST_F(MatterStorageSystem, AnEntryLeftByADeleteCutShortIsClearedAtTheNextStart) {
    const std::uint16_t hash = KeyValueStoreManagerImpl::KeyHash("g/gl");
    const auto image = first_life([&] {
        power_on();
        CHIP_ERROR put = MatterErrorInternal, erased = MatterErrorInternal;
        std::vector<std::uint16_t> map;
        on_chip([&](Nvm* nvm) {
            chip::DeviceLayer::PlatformMgr().LockChipStack();
            put = KeyValueStoreManagerImpl::sInstance._Put("g/gl", "1", 1);
            erased = KeyValueStoreManagerImpl::sInstance._Delete("g/gl");
            chip::DeviceLayer::PlatformMgr().UnlockChipStack();
            map = nvm_map(nvm);
        });
        EXPECT_EQ(put, MatterErrorOk);
        EXPECT_EQ(erased, MatterErrorOk);
        EXPECT_NE(std::find(map.begin(), map.end(), hash), map.end()) << "the save should still be pending";
    });
    ASSERT_FALSE(HasFailure());
    power_on(image);
    device.run_until([&] { return device.log_has("Matter", "Cleared 1 stale key map entries"); }, sim_s(10));
    std::vector<std::uint16_t> map;
    on_chip([&](Nvm* nvm) { map = nvm_map(nvm); });
    ASSERT_EQ(map.size(), KeyValueStoreManagerImpl::kSlotCount);
    EXPECT_EQ(std::find(map.begin(), map.end(), hash), map.end());
}

TEST_F(MatterStorageSystem, AfterAFactoryResetTheBootCountStartsAgainAndMigrationsStayDone) {
    const auto image = first_life([&] {
        power_on();
        std::uint32_t boots = 0, migrations = 0;
        on_chip([&](Nvm* nvm) {
            boots = nvm_u32(nvm, SilabsConfig::kConfigKey_BootCount);
            migrations = nvm_u32(nvm, SilabsConfig::kConfigKey_MigrationCounter);
        });
        EXPECT_EQ(boots, 1u);
        EXPECT_EQ(migrations, 5u);
        device.send(kHostMatterChannelId, host_matter_reset());
        device.run_until([&] { return device.log_has("Matter", "Performing factory reset"); });
        device.run_for(sim_ms(500));
        bool boots_kept = true;
        on_chip([&](Nvm* nvm) { boots_kept = nvm_exists(nvm, SilabsConfig::kConfigKey_BootCount, nullptr); });
        EXPECT_FALSE(boots_kept);
    });
    ASSERT_FALSE(HasFailure());
    power_on(image);
    std::uint32_t boots = 0, migrations = 0;
    on_chip([&](Nvm* nvm) {
        boots = nvm_u32(nvm, SilabsConfig::kConfigKey_BootCount);
        migrations = nvm_u32(nvm, SilabsConfig::kConfigKey_MigrationCounter);
    });
    EXPECT_EQ(boots, 1u);
    EXPECT_EQ(migrations, 5u);
}

}  // namespace
