// A day of the host's TLS and backup requests, valid and not, at random moments in virtual
// time: every request is answered as its kind must be, no answer carries bytes of another
// request, the chip never stops, and the heap comes back to its level.
#include <gtest/gtest.h>

#include <random>

#include "core/kernel.h"
#include "core/memmgr.h"
#include "device_services.h"
#include "host_backup.h"
#include "host_tls.h"

namespace {

using namespace zoz::host;

constexpr std::uint32_t kIntermediateKeyId = 0x10;
constexpr std::uint32_t kDeviceKeyId = 0x11;
constexpr std::size_t kCertificateSize = 480;

std::uint32_t u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

volatile std::size_t g_heap_free = 0;

class DeviceServicesStream : public ::testing::Test {
   protected:
    void SetUp() override {
        // Signing with the intermediate key; the device key 0x11 has its certificate only, so
        // the supervisor's check passes without signing every second.
        device.then = [] {
            for (;;) {
                g_heap_free = memmgr_get_free_heap();
                vorn_delay_ms(500);
            }
        };
        device.start({kHostTlsChannelId, kHostBackupChannelId},
                     {{VornHalCryptoKeyTypeEcdsaPriv256, kIntermediateKeyId, {}, true},
                      {VornHalCryptoKeyTypeCrtDerEcdsa256, kDeviceKeyId,
                       std::vector<std::uint8_t>(kCertificateSize, 0x3C)}});
    }

    // Sends and waits for `replies` more payloads on the channel; the new ones.
    std::vector<std::vector<std::uint8_t>> exchange(std::uint8_t channel, std::vector<std::uint8_t> request,
                                                    std::size_t replies) {
        const std::size_t before = device.received[channel].size();
        device.send(channel, std::move(request));
        device.await(channel, before + replies);
        return {device.received[channel].begin() + static_cast<long>(before), device.received[channel].end()};
    }

    // One TLS request of a random kind; checks its answer.
    void tls_request(std::mt19937& random) {
        const std::uint16_t id = static_cast<std::uint16_t>(random());
        std::uint8_t key = static_cast<std::uint8_t>(random() % 2);
        std::uint32_t length = random() % 801;
        const int kind = static_cast<int>(random() % 5);
        bool valid = true;
        bool sign = kind != 0;
        if (kind == 3) {  // a key id outside the table
            key = static_cast<std::uint8_t>(2 + random() % 254);
            valid = false;
        } else if (kind == 4) {  // a length the request cannot hold
            length = 801 + random() % 0xFFFFF000u;
            valid = false;
        } else if (sign && key == 1) {
            valid = false;  // the device key is not stored here
        }
        std::vector<std::uint8_t> message(std::min<std::uint32_t>(length, 800));
        for (auto& byte : message) byte = static_cast<std::uint8_t>(random());
        auto request = host_tls_request(
            sign ? HostTlsRequestType::SignMessage : HostTlsRequestType::GetCertificate, id, key, message);
        for (int i = 0; i < 4; i++) request[808 + i] = static_cast<std::uint8_t>(length >> (8 * i));
        if (!sign && kind == 0 && key == 0) valid = false;  // no intermediate certificate stored
        const auto reply = exchange(kHostTlsChannelId, request, 1).front();
        ASSERT_EQ(reply.size(), kHostTlsResponseSize);
        ASSERT_EQ(reply[2] | reply[3] << 8, id);
        ASSERT_EQ(reply[1], valid ? 0 : 2) << "kind " << kind << " key " << int(key) << " length " << length;
        // Past its content, the answer is zero: nothing of an earlier one.
        std::size_t end = 4;
        if (valid) end = sign ? 4 + u32(reply, 84) : 4 + u32(reply, 804);
        for (std::size_t i = end; i < reply.size(); i++) {
            if (valid && ((sign && i >= 84 && i < 88) || (!sign && i >= 804))) continue;
            ASSERT_EQ(reply[i], 0) << "byte " << i << " of a " << (sign ? "signature" : "certificate")
                                   << " answer";
        }
        counts[valid ? "tls ok" : "tls refused"]++;
    }

    // One backup command of a random kind; checks its replies. No wipe: the keys stay.
    void backup_request(std::mt19937& random) {
        const int kind = static_cast<int>(random() % 6);
        if (kind == 0) {
            const auto replies = exchange(kHostBackupChannelId, host_backup_command(HostBackupCmd::Read), 41);
            ASSERT_EQ(u32(replies[0], 0), static_cast<std::uint32_t>(HostBackupCmd::Ask));
            for (std::size_t i = 1; i < replies.size(); i++) ASSERT_EQ(u32(replies[i], 8), 512u);
            counts["backup read"]++;
            return;
        }
        std::uint32_t address = (random() % 0x28) * 512;
        std::uint32_t size = 1 + random() % 512;
        std::size_t sent = 12 + size;
        bool valid = true;
        if (kind == 2) {
            size = 513 + random() % 100000;
            valid = false;
        } else if (kind == 3) {
            sent = random() % 12;
            valid = false;
        } else if (kind == 4) {
            address = 0x5000 - size + 1 + random() % 0x10000;
            valid = false;
        } else if (kind == 5) {
            sent = 12 + random() % size;
            valid = false;
        }
        // Programming 0xFF leaves flash as it is, so valid writes change nothing.
        auto command =
            host_backup_command(HostBackupCmd::Write, address, std::vector<std::uint8_t>(512, 0xFF));
        for (int i = 0; i < 4; i++) command[8 + i] = static_cast<std::uint8_t>(size >> (8 * i));
        command.resize(std::max<std::size_t>(sent, 1));
        const auto reply = exchange(kHostBackupChannelId, command, 1).front();
        ASSERT_EQ(u32(reply, 0), static_cast<std::uint32_t>(valid ? HostBackupCmd::Ask : HostBackupCmd::Nack))
            << "kind " << kind << " address " << address << " size " << size << " sent " << sent;
        counts[valid ? "backup write" : "backup refused"]++;
    }

    DeviceServicesChip device;
    std::map<std::string, std::size_t> counts;
};

#if defined(__SANITIZE_ADDRESS__)
// Every signing costs about ten times as much under the address sanitizer (the supervisor signs
// once a second): a quarter of the day keeps the case within its time limit there.
constexpr int kStreamHours = 6;
#else
constexpr int kStreamHours = 24;
#endif

TEST_F(DeviceServicesStream, ADayOfRandomRequests) {
    std::mt19937 random(20261214);
    // One of each first, so every buffer that lives on is made before the heap's level is taken.
    tls_request(random);
    backup_request(random);
    device.run_for(sim_s(1));
    const std::size_t heap_level = g_heap_free;
    const SimTime day = sim_s(kStreamHours * 3600);
    while (engine_now() < day) {
        device.run_for(sim_ms(1 + random() % 180000));
        if (random() % 2) {
            tls_request(random);
        } else {
            backup_request(random);
        }
        if (::testing::Test::HasFatalFailure()) return;
    }
    device.run_for(sim_s(2));
    EXPECT_EQ(g_heap_free, heap_level);
    EXPECT_FALSE(device.chip.log_has("Error threshold exceeded"));
    for (const auto& [what, n] : counts) EXPECT_GT(n, 50u * kStreamHours / 24) << what;
    std::printf("a day of requests: %zu tls ok, %zu tls refused, %zu reads, %zu writes, %zu refused writes\n",
                counts["tls ok"], counts["tls refused"], counts["backup read"], counts["backup write"],
                counts["backup refused"]);
}

}  // namespace
