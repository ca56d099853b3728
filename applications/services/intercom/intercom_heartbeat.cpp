// Something leaves the chip at least every five seconds, so a host that stopped reading
// trips the transmit watchdog.
#include "core/kernel.h"
#include "core/thread.h"
#include "intercom_i.h"
#include "intercom_meta.h"

namespace {

constexpr const char* kIntercomHeartbeatThreadName = "IntercomHeartbeatSrv";
constexpr std::uint32_t kIntercomHeartbeatStackSize = 768;
constexpr std::uint32_t kIntercomHeartbeatPeriodMs = 5000;

std::int32_t intercom_heartbeat_thread(void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    for (;;) {
        intercom_meta_send_heartbeat(intercom);
        vorn_delay_ms(kIntercomHeartbeatPeriodMs);
    }
}

}  // namespace

void intercom_start_heartbeat_thread(Intercom* intercom) {
    VornThread* thread = vorn_thread_alloc_service(kIntercomHeartbeatThreadName, kIntercomHeartbeatStackSize,
                                                   intercom_heartbeat_thread, intercom);
    vorn_thread_start(thread);
}
