// Booting and shutting down the NWP.
#include "nwp/nwp_boot.h"

#include "nwp_driver.h"
#include "nwp_wifi.h"
#include "sl_wifi.h"

namespace {

// Chosen: the NWP loads and starts its firmware in this long.
constexpr SimTime kNwpBootTime = sim_ms(300);

struct NwpBoot {
    bool up = false;
    bool fail = false;
};

NwpBoot g_boot;

}  // namespace

// The BLE controller lives in a library of its own; a program without it boots Wi-Fi only.
__attribute__((weak)) void nwp_ble_boot() {}
__attribute__((weak)) void nwp_ble_shutdown() {}

bool nwp_boot_is_up(void) {
    return g_boot.up;
}

void nwp_boot_world_set_failure(bool fail) {
    g_boot.fail = fail;
}

sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, const void*,
                         sl_wifi_event_handler_t event_handler) {
    if (!configuration) return SL_STATUS_NULL_POINTER;
    if (g_boot.up) return SL_STATUS_ALREADY_INITIALIZED;
    nwp_driver_start();
    NwpCommand boot;
    EngineEventId done = nwp_driver_schedule_after(
        kNwpBootTime, [&boot] { boot.complete(g_boot.fail ? SL_STATUS_SI91X_BOOT_FAILED : SL_STATUS_OK); });
    const sl_status_t status = boot.wait(kKernelWaitForever);
    if (status != SL_STATUS_OK) {
        nwp_driver_cancel(done);
        return status;
    }
    nwp_driver_set_default_handler(event_handler);
    nwp_wifi_boot(*configuration);
    g_boot.up = true;
    nwp_ble_boot();
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_deinit(void) {
    if (!g_boot.up) return SL_STATUS_NOT_INITIALIZED;
    g_boot.up = false;
    nwp_ble_shutdown();
    nwp_wifi_shutdown();
    nwp_driver_reset();
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t, void*, std::uint32_t) {
    return SL_STATUS_OK;
}
