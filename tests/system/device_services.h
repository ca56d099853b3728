// Whole-firmware test support for the services that work on the key store: a chip whose
// test thread fills the key store once the network processor is up, and a host that
// collects every payload of the channels it opened.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/record.h"
#include "system_chip.h"
#include "vorn_hal_crypto.h"
#include "vorn_hal_crypto_storage.h"

// One record to store before the test starts.
struct StoredRecord {
    VornHalCryptoKeyType type;
    std::uint32_t id;
    std::vector<std::uint8_t> data;  // empty: a fresh random key of the type
    bool wrap = false;               // stored wrapped by the chip, as provisioning does
};

class DeviceServicesChip {
   public:
    // The host opens `channels` before power-on; `records` go into partition Main from the
    // test thread, then `in_firmware` runs there, all under the key store's lock.
    void start(std::vector<std::uint8_t> channels, std::vector<StoredRecord> records = {},
               std::function<void()> in_firmware = {}) {
        for (std::uint8_t channel : channels) {
            chip.host.open_channel(channel, [this, channel](std::span<const std::uint8_t> payload) {
                received[channel].emplace_back(payload.begin(), payload.end());
            });
        }
        records_ = std::move(records);
        chip.boot([this, in_firmware = std::move(in_firmware)] {
            vorn_record_open("wifi");
            // Held throughout, so no service reads a half-filled store: this thread runs
            // above them and takes the lock before any of them.
            vorn_hal_crypto_storage_lock();
            for (const StoredRecord& record : records_) store(record);
            if (in_firmware) in_firmware();
            vorn_hal_crypto_storage_unlock();
            stored_ = true;
            if (then) then();
        });
        run_until([&] {
            if (!stored_) return false;
            for (std::uint8_t channel : channels)
                if (!chip.host.link().channel_open_on_chip(channel)) return false;
            return true;
        });
    }

    void send(std::uint8_t channel, std::vector<std::uint8_t> payload) {
        engine_post([this, channel, payload = std::move(payload)] { chip.host.send(channel, payload); });
    }

    void run_until(const std::function<bool()>& predicate, SimTime limit = sim_s(30)) {
        ASSERT_EQ(chip.run_until(predicate, limit), EngineRunResult::PredicateHeld)
            << engine_halt_message() << "\nlog:\n"
            << chip.log();
    }
    void run_for(SimTime duration) {
        ASSERT_EQ(chip.run_for(duration), EngineRunResult::LimitReached)
            << engine_halt_message() << chip.log();
    }
    // Waits until `channel` has brought `count` payloads in all.
    void await(std::uint8_t channel, std::size_t count, SimTime limit = sim_s(30)) {
        run_until([&] { return received[channel].size() >= count; }, limit);
    }

    // A log line of module `tag`: "[Tag] " and the colour reset come before the text.
    bool log_has(const std::string& tag, const std::string& text) const {
        return chip.log_has("[" + tag + "] \x1b[0m" + text);
    }

    SystemChip chip;
    // Runs on the test thread after the store was filled, for as long as it likes.
    std::function<void()> then;
    std::map<std::uint8_t, std::vector<std::vector<std::uint8_t>>> received;
    // Public keys of the random private keys stored, by id (uncompressed, 65 bytes).
    std::map<std::uint32_t, std::vector<std::uint8_t>> public_keys;

   private:
    void store(const StoredRecord& record) {
        VornHalCryptoKey* key = nullptr;
        if (record.data.empty()) {
            ASSERT_EQ(vorn_hal_crypto_gen_random_key(&key, record.type), VornHalCryptoStatusOk);
        } else {
            ASSERT_EQ(vorn_hal_crypto_key_init_raw(&key, record.type, record.data.data(), record.data.size()),
                      VornHalCryptoStatusOk);
        }
        if (record.type == VornHalCryptoKeyTypeEcdsaPriv256) {
            VornHalCryptoKey* pub = nullptr;
            ASSERT_EQ(vorn_hal_crypto_gen_asymmetric_pub_key(key, &pub), VornHalCryptoStatusOk);
            public_keys[record.id].assign(pub->data, pub->data + pub->length);
            vorn_hal_crypto_key_free(pub);
        }
        if (record.wrap) {
            VornHalCryptoKey* wrapped = nullptr;
            ASSERT_EQ(vorn_hal_crypto_wrap_key(key, &wrapped), VornHalCryptoStatusOk);
            vorn_hal_crypto_key_free(key);
            key = wrapped;
        }
        VornHalCryptoKeySlot slot{};
        ASSERT_EQ(vorn_hal_crypto_storage_write_ex(key, VornHalCryptoPartitionMain, record.id, &slot),
                  VornHalCryptoStatusOk);
        vorn_hal_crypto_key_free(key);
    }

    std::vector<StoredRecord> records_;
    bool stored_ = false;
};
