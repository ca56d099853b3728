// The supervisor thread: both timers run on its event loop, so the counter needs no lock.
#include "supervisor.h"

#include <array>
#include <cstdlib>

#include "core/check.h"
#include "core/event_loop.h"
#include "core/log.h"
#include "core/record.h"
#include "vorn_hal_crypto.h"
#include "vorn_hal_crypto_storage.h"

namespace {

constexpr const char* kTag = "Supervisor";
constexpr const char* kWifiRecordName = "wifi";
// The checks run once per second.
constexpr std::uint32_t kSupervisorPollPeriodMs = 1000;
// The count is cleared only after 10 s pass with no failed poll.
constexpr std::uint32_t kSupervisorCooldownMs = 10000;
// The comparison is strictly greater, so the 11th accumulated failure stops the chip.
constexpr std::uint32_t kSupervisorErrorThreshold = 10;
constexpr std::uint32_t kSupervisorTlsDeviceKeyId = 0x11;
constexpr std::size_t kSupervisorSignMessageSize = 256;
// Capacity handed to the signer; it receives the signature's real length back through
// signature_length.
constexpr std::size_t kSupervisorSignatureSize = 72;

// Every entry's handler runs on each poll, in table order.
constexpr std::array<SupervisorPolledHealthCheck, 1> supervisor_polled_health_checks{{
    {"TlsCrypto", supervisor_is_tls_crypto_healthy},
}};

}  // namespace

// error_count is touched only by the two timer callbacks, and both run on this loop's thread.
struct Supervisor {
    VornEventLoop* event_loop;
    VornEventLoopTimer* poll_timer;
    VornEventLoopTimer* cooldown_timer;
    std::uint32_t error_count;
};

namespace {

// Traced with the one check failing every poll: the count reaches 11 on the 11th poll and the chip
// stops; a single failed poll followed by 10 s of healthy polls clears the count.
void supervisor_poll_timer_callback(void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    std::uint32_t failures = 0;
    for (const SupervisorPolledHealthCheck& check : supervisor_polled_health_checks) {
        if (check.handler()) continue;
        VORN_LOG_W(kTag, "Health check failed: %s", check.name);
        failures++;
    }
    if (failures == 0) return;
    supervisor->error_count += failures;
    // Started again on every failed poll, so the reset comes 10 s after the latest failure.
    vorn_event_loop_timer_start(supervisor->cooldown_timer, kSupervisorCooldownMs);
    if (supervisor->error_count > kSupervisorErrorThreshold) vorn_crash("Error threshold exceeded");
}

void supervisor_cooldown_timer_callback(void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    supervisor->error_count = 0;
    VORN_LOG_D(kTag, "Resetting error count");
}

Supervisor* supervisor_alloc(void) {
    // calloc starts error_count at 0.
    auto* supervisor = static_cast<Supervisor*>(std::calloc(1, sizeof(Supervisor)));
    supervisor->event_loop = vorn_event_loop_alloc();
    supervisor->poll_timer = vorn_event_loop_timer_alloc(
        supervisor->event_loop, supervisor_poll_timer_callback, VornEventLoopTimerTypePeriodic, supervisor);
    supervisor->cooldown_timer = vorn_event_loop_timer_alloc(
        supervisor->event_loop, supervisor_cooldown_timer_callback, VornEventLoopTimerTypeOnce, supervisor);
    // The check signs on the network processor: wait until the Wi-Fi service has it up.
    vorn_record_open(kWifiRecordName);
    vorn_event_loop_timer_start(supervisor->poll_timer, kSupervisorPollPeriodMs);
    return supervisor;
}

}  // namespace

bool supervisor_is_tls_crypto_healthy(void) {
    VornHalCryptoKey* key = nullptr;
    const VornHalCryptoStatus read = vorn_hal_crypto_storage_read(
        &key, VornHalCryptoPartitionMain, VornHalCryptoKeyTypeEcdsaPriv256, kSupervisorTlsDeviceKeyId);
    // A missing key counts as healthy; every other read failure counts as unhealthy, with no key
    // to free.
    if (read != VornHalCryptoStatusOk) return read == VornHalCryptoStatusNotFound;

    bool healthy = false;
    VornHalCryptoEcdsaSign* sign = nullptr;
    // If init fails, healthy stays false, and the key is still freed below.
    if (vorn_hal_crypto_ecdsa_sign_init(&sign, VornHalCryptoShaModeSha256, key) == VornHalCryptoStatusOk) {
        // Zeroed first, so the message is defined even when the random fill does nothing.
        std::uint8_t message[kSupervisorSignMessageSize] = {};
        std::uint8_t signature[kSupervisorSignatureSize];
        std::size_t signature_length = sizeof(signature);
        // A random generator that is not ready leaves the message as it is; the check
        // is about the signing path.
        (void)vorn_hal_crypto_gen_random_buf(message, sizeof(message));
        healthy = vorn_hal_crypto_ecdsa_sign(sign, message, sizeof(message), signature, &signature_length) ==
                  VornHalCryptoStatusOk;
        vorn_hal_crypto_ecdsa_sign_deinit(sign);
    }
    // Freed on every path that read a key, after the signer that used it is released.
    vorn_hal_crypto_key_free(key);
    return healthy;
}

std::int32_t supervisor_srv(void*) {
    Supervisor* supervisor = supervisor_alloc();
    vorn_event_loop_run(supervisor->event_loop);
    // The event loop is not expected to return; if it does, the chip stops.
    vorn_crash(VORN_CHECK_MESSAGE_FATAL);
}
