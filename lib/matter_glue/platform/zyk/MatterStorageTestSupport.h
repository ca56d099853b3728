// Test support for the Matter storage: a chip with the NVM store up (and the records the
// stack opens), on which a test lays out what older firmware left, starts the stack on a
// "MatterSrv" thread that then runs the event loop, and works under the stack lock.
#pragma once

#include <mbedtls/sha256.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KeyValueStoreManagerImpl.h"
#include "chip/platform_manager.h"
#include "core/kernel.h"
#include "core/pubsub.h"
#include "core/semaphore.h"
#include "network/network.h"
#include "nvm/nvm_test_support.h"
#include "wifi/wifi.h"

using Bytes = std::vector<std::uint8_t>;
using chip::DeviceLayer::Internal::SilabsConfig;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreManagerImpl;

// The key hash as the map keeps it, computed here on its own: SHA-256 of the key, then the
// first non-zero little-endian pair of digest bytes.
inline std::uint16_t test_key_hash(const std::string& key) {
    unsigned char digest[32];
    mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest, 0);
    for (int i = 0; i < 31; i++) {
        const auto hash = static_cast<std::uint16_t>(digest[i] | digest[i + 1] << 8);
        if (hash != 0) return hash;
    }
    return 0;
}

inline Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes nvm_bytes(Nvm* nvm, std::uint32_t key) {
    std::size_t length = 0;
    if (!nvm_exists(nvm, key, &length)) return {};
    Bytes out(length);
    EXPECT_TRUE(length == 0 || nvm_read(nvm, key, out.data(), length));
    return out;
}

inline void nvm_put(Nvm* nvm, std::uint32_t key, const Bytes& bytes) {
    ASSERT_TRUE(nvm_write(nvm, key, bytes.data(), bytes.size()));
}

inline std::vector<std::uint16_t> nvm_map(Nvm* nvm) {
    const Bytes raw = nvm_bytes(nvm, SilabsConfig::kConfigKey_KvsStringKeyMap);
    std::vector<std::uint16_t> map(raw.size() / 2);
    for (std::size_t i = 0; i < map.size(); i++)
        map[i] = static_cast<std::uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
    return map;
}

inline void nvm_put_map(Nvm* nvm, const std::vector<std::uint16_t>& entries) {
    Bytes raw(2 * KeyValueStoreManagerImpl::kSlotCount, 0);
    for (std::size_t i = 0; i < entries.size(); i++) {
        raw[2 * i] = static_cast<std::uint8_t>(entries[i]);
        raw[2 * i + 1] = static_cast<std::uint8_t>(entries[i] >> 8);
    }
    nvm_put(nvm, SilabsConfig::kConfigKey_KvsStringKeyMap, raw);
}

inline std::uint32_t nvm_u32(Nvm* nvm, std::uint32_t key) {
    const Bytes raw = nvm_bytes(nvm, key);
    EXPECT_EQ(raw.size(), 4u) << std::hex << key;
    std::uint32_t value = 0;
    for (std::size_t i = raw.size(); i-- > 0;) value = value << 8 | raw[i];
    return value;
}

inline void nvm_put_u32(Nvm* nvm, std::uint32_t key, std::uint32_t value) {
    nvm_put(nvm, key,
            Bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                  static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
}

inline Bytes nvm3_area() {
    Bytes area(kNwpFlashNvm3Size);
    EXPECT_TRUE(nwp_flash_world_peek(kNwpFlashNvm3Base, area.data(), area.size()));
    return area;
}

class MatterStorageChip {
   public:
    // `before` lays out the store before the stack starts; `body` runs once the stack has
    // started (or failed to: see init_error). `hold_lock_ms`: the Matter thread keeps the
    // stack lock that long after start-up, as the service does while it waits for the host.
    void boot(std::function<void(Nvm*)> before, std::function<void(Nvm*)> body,
              std::uint32_t hold_lock_ms = 0) {
        hold_lock_ms_ = hold_lock_ms;
        nwp_sdk_world_set_up(true);
        chip.boot([this, before, body] {
            {
                EngineHostScope host;
                log.attach();
            }
            // The processor is taken as booted: "wifi" stands for its service.
            vorn_record_create(kNetworkRecordName, &network_placeholder());
            vorn_record_create(kWifiRecordName, vorn_pubsub_alloc());
            nvm_on_system_start();
            Nvm* nvm = static_cast<Nvm*>(vorn_record_open(kNvmRecord));
            if (before) before(nvm);
            started_ = vorn_semaphore_alloc(1, 0);
            VornThread* matter =
                vorn_thread_alloc_ex("MatterSrv", 8192, &MatterStorageChip::matter_thread, this);
            vorn_thread_start(matter);
            EXPECT_EQ(vorn_semaphore_acquire(started_, VornWaitForever), VornStatusOk);
            body(nvm);
            done = true;
        });
    }

    void run(SimTime limit = sim_s(60)) {
        chip.run_until(done, limit);
        if (::testing::Test::HasFailure()) ADD_FAILURE() << "log:\n" << log.text;
    }

    bool log_has(const std::string& text) const { return log.text.find(text) != std::string::npos; }

    // Runs `work` under the stack lock, as the stack's own callers do.
    static void locked(const std::function<void()>& work) {
        chip::DeviceLayer::PlatformMgr().LockChipStack();
        work();
        chip::DeviceLayer::PlatformMgr().UnlockChipStack();
    }

    VornTestChip chip;
    LogCapture log;
    bool done = false;
    CHIP_ERROR init_error = MatterErrorOk;

   private:
    static int& network_placeholder() {
        static int placeholder = 0;
        return placeholder;
    }

    static std::int32_t matter_thread(void* context) {
        auto* self = static_cast<MatterStorageChip*>(context);
        self->init_error = chip::DeviceLayer::PlatformMgr().InitChipStack();
        if (self->init_error != MatterErrorOk) {
            vorn_semaphore_release(self->started_);
            return 0;
        }
        if (self->hold_lock_ms_ > 0) chip::DeviceLayer::PlatformMgr().LockChipStack();
        vorn_semaphore_release(self->started_);
        if (self->hold_lock_ms_ > 0) {
            vorn_delay_ms(self->hold_lock_ms_);
            chip::DeviceLayer::PlatformMgr().UnlockChipStack();
        }
        chip::DeviceLayer::PlatformMgr().RunEventLoop();
        return 0;
    }

    VornSemaphore* started_ = nullptr;
    std::uint32_t hold_lock_ms_ = 0;
};
