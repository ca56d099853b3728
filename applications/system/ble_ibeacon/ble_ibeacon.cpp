/*
 * Implements a shell tool that takes the network processor from the services and brings up the
 * SDK. It then advertises fixed iBeacon data and reports phone connections until the shell closes.
 * The command thread owns the app and starts a worker thread. The stack's GAP callbacks, run in
 * the SDK's event context, only copy the peer address under peer_lock and set event flags. The
 * worker waits on those flags and does the slow work: reading the RSSI, printing, and restarting
 * advertising. Shutdown follows a fixed order: set exit, raise the stop flag, join the worker,
 * then free.
 */
#include "ble_ibeacon.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ble_test_common/ble_test_common.h"
#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "core/check.h"
#include "core/event_flag.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/thread.h"
#include "core/vorn_string.h"
#include "rsi_ble.h"
#include "sl_wifi.h"
#include "sl_wifi_identity.h"
#include "wifi_test_common/wifi_test_radio.h"

namespace {

constexpr const char* kTag = "BLEiBeaconApp";
constexpr const char* kBleIbeaconName = "iBeaconZYK";
constexpr std::uint32_t kBleIbeaconWorkerStack = 2048;
// Chosen: a refused restart of advertising is tried again after this long.
constexpr std::uint32_t kBleIbeaconRetryMs = 100;

// Each flag is a separate bit, so one wait can return several at once. BleIbeaconFlagAll is their
// OR (1|2|4 = 7) and is the mask the worker waits on.
enum BleIbeaconFlag : std::uint32_t {
    BleIbeaconFlagConnected = 1,
    BleIbeaconFlagDisconnected = 2,
    BleIbeaconFlagStop = 4,
    BleIbeaconFlagAll = 7,
};

// Flags 0x02: LE limited discoverable; then the manufacturer data of company 0x004C in the
// iBeacon layout: type 0x02, length 0x15, proximity UUID, major, minor, measured power.
constexpr std::uint8_t kBleIbeaconAdvertising[] = {
    0x02, 0x01, 0x02, 0x1A, 0xFF, 0x4C, 0x00, 0x02, 0x15, 0xFB, 0x0B, 0x57, 0xA2, 0x82, 0x28,
    0x44, 0xCD, 0x91, 0x3A, 0x94, 0xA1, 0x22, 0xBA, 0x12, 0x06, 0x11, 0x22, 0x33, 0x44, 0x33};
// The assert pins the advertising payload at the 30 bytes sent to the radio. Changing the table
// breaks the build until this is updated.
static_assert(sizeof kBleIbeaconAdvertising == 30);
// Unlisted bytes are zero, and the whole RSI_BLE_ADV_DATA_MAX array is sent as the scan response,
// trailing zeros included.
constexpr std::uint8_t kBleIbeaconScanResponse[RSI_BLE_ADV_DATA_MAX] = {
    0x02, 0x01, 0x06, 0x0B, 0x09, 'i', 'B', 'e', 'a', 'c', 'o', 'n', 'Z', 'Y', 'K'};

// Shared by the command thread, the worker and the stack callbacks. Only peer is written from the
// callback context, so only peer needs a lock.
struct BleIbeaconApp {
    CliShell* shell;
    VornThread* worker;
    VornEventFlag* flags;
    VornMutex* peer_lock;
    std::uint8_t peer[RSI_DEV_ADDR_LEN];  // (peer_lock) the phone connected last
    // Written by the command thread once the shell has closed. It is read by the worker's loop and
    // by its advertising retry loop.
    volatile bool exit;
    std::uint8_t state;
    // The worker ended early and gave the processor back to the services itself.
    bool radio_returned;
};

// The stack's callbacks carry no context: the one running tool, set while they are registered.
BleIbeaconApp* ble_ibeacon_app = nullptr;

void ble_ibeacon_motd(void*) {
    printf("\r\n+-------------------------------+\r\n");
    printf("| Welcome to BLE iBeacon shell! |\r\n");
    printf("+-------------------------------+\r\n\r\n");
    printf(
        "This application emulates an iBeacon beacon named \"iBeaconZYK\" with the ability to connect to "
        "it\r\n");
}

// ---------------------------------------------------------------------------------
// Stack callbacks (the SDK's event context): copy and flag.

void ble_ibeacon_remember_peer(const std::uint8_t* address) {
    // The global is read once, so the null test and the uses see the same pointer. It is null
    // before set-up and after the worker has deregistered.
    BleIbeaconApp* app = ble_ibeacon_app;
    if (!app) return;
    vorn_check(vorn_mutex_acquire(app->peer_lock, VornWaitForever) == VornStatusOk);
    std::memcpy(app->peer, address, RSI_DEV_ADDR_LEN);
    vorn_mutex_release(app->peer_lock);
    // The flag is set after the copy and the unlock, so the worker it wakes reads the new address.
    vorn_event_flag_set(app->flags, BleIbeaconFlagConnected);
}

// Legacy and enhanced connection events both take the same path.
void ble_ibeacon_on_connect(rsi_ble_event_conn_status_t* event) {
    ble_ibeacon_remember_peer(event->dev_addr);
}

void ble_ibeacon_on_enhance_connect(rsi_ble_event_enhance_conn_status_t* event) {
    ble_ibeacon_remember_peer(event->dev_addr);
}

// A disconnect needs nothing from the event; the worker only learns that one happened.
void ble_ibeacon_on_disconnect(rsi_ble_event_disconnect_t*, std::uint16_t) {
    if (BleIbeaconApp* app = ble_ibeacon_app) vorn_event_flag_set(app->flags, BleIbeaconFlagDisconnected);
}

// Passing false registers a zeroed callback set, which the worker uses at shutdown to drop this
// tool's handlers.
void ble_ibeacon_register_callbacks(bool ours) {
    rsi_ble_gap_callbacks_t gap{};
    if (ours) {
        gap.connect = ble_ibeacon_on_connect;
        gap.disconnect = ble_ibeacon_on_disconnect;
        gap.enhance_conn_status = ble_ibeacon_on_enhance_connect;
    }
    rsi_ble_gap_register_callbacks(&gap);
}

// ---------------------------------------------------------------------------------
// Worker

void ble_ibeacon_set_up(BleIbeaconApp* app) {
    const sl_wifi_device_configuration_t configuration =
        ble_test_device_configuration(SL_WIFI_REGION_WORLD_DOMAIN);
    // An init failure goes to ble_test_fatal; a firmware-version failure below is only printed.
    const sl_status_t status = sl_wifi_init(&configuration, nullptr, sl_wifi_default_event_handler);
    if (status != SL_STATUS_OK)
        ble_test_fatal(app->shell, kTag, "Wi-Fi Initialization Failed, Error Code : 0x%lX", status);
    ble_test_shell_print(app->shell, "Wi-Fi coex mode initialization is successful");
    sl_wifi_firmware_version_t version{};
    const sl_status_t version_status = sl_wifi_get_firmware_version(&version);
    if (version_status == SL_STATUS_OK) {
        char text[64];
        ble_test_firmware_version_text(version, text, sizeof text);
        ble_test_shell_print(app->shell, "%s", text);
    } else {
        ble_test_shell_print(app->shell, "Firmware version Failed, Error Code : 0x%lX",
                             ble_test_ul(version_status));
    }

    // The global is set before the callbacks are registered and before advertising starts. That
    // way the first connect or disconnect always finds the app.
    ble_ibeacon_app = app;
    ble_ibeacon_register_callbacks(true);

    std::uint8_t address[RSI_DEV_ADDR_LEN] = {};
    int32_t result = rsi_bt_get_local_device_address(address);
    if (result != 0) ble_test_fatal(app->shell, kTag, "Get local device address failed = %lx", result);
    char text[kBleTestAddressTextSize];
    ble_test_address_text(address, text);
    ble_test_shell_print(app->shell, "Local device address %s", text);
    result = rsi_bt_set_local_name(kBleIbeaconName);
    if (result != 0) ble_test_fatal(app->shell, kTag, "Failed to set local name, error code : %lx", result);
    rsi_bt_resp_get_local_name_t name{};
    result = rsi_bt_get_local_name(&name);
    if (result != 0) ble_test_fatal(app->shell, kTag, "Failed to get local name, error code : %lx", result);
    // The reported name length is clamped to RSI_BLE_NAME_MAX, so the %.* print never reads past
    // the name buffer.
    const int length = name.name_len < RSI_BLE_NAME_MAX ? name.name_len : RSI_BLE_NAME_MAX;
    ble_test_shell_print(app->shell, "Local name set to: %.*s", length, name.name);

    ble_test_shell_print(app->shell, "Start advertising ...");
    // Advertising and scan-response data are set before rsi_ble_start_advertising, so the first
    // advertisement already carries them.
    result = rsi_ble_set_advertise_data(kBleIbeaconAdvertising, sizeof kBleIbeaconAdvertising);
    if (result != 0) ble_test_fatal(app->shell, kTag, "Set Advertise Data Failed, error code : %lx", result);
    ble_test_shell_print(app->shell, "Set Advertise Data Success");
    result = rsi_ble_set_scan_response_data(kBleIbeaconScanResponse, sizeof kBleIbeaconScanResponse);
    if (result != 0)
        ble_test_fatal(app->shell, kTag, "Set Scan Response Data Failed, error code : %lx", result);
    ble_test_shell_print(app->shell, "Set Scan Response Data Success");
    result = rsi_ble_start_advertising();
    if (result != 0)
        ble_test_fatal(app->shell, kTag, "Failed to start advertising, error code : %lx", result);
    ble_test_shell_print(app->shell, "Start advertising ...");
    VORN_LOG_D(kTag, "Worker Start");
}

// False when the tool must end: the phone's signal could not be read.
bool ble_ibeacon_on_connected(BleIbeaconApp* app) {
    std::uint8_t peer[RSI_DEV_ADDR_LEN];
    // Copying under the lock gives the RSSI read and the print one consistent address, even if a
    // new connection overwrites app->peer meanwhile.
    vorn_check(vorn_mutex_acquire(app->peer_lock, VornWaitForever) == VornStatusOk);
    std::memcpy(peer, app->peer, sizeof peer);
    vorn_mutex_release(app->peer_lock);
    int8_t rssi = 0;
    // A failed RSSI read ends the tool: false makes the worker leave its loop and hand the radio
    // back early.
    const int32_t status = rsi_bt_get_rssi(peer, &rssi);
    if (status != 0) {
        ble_test_shell_print(
            app->shell,
            "\x1b[31mFailed to read the RSSI of the connected phone, error code : %lx; ble_ibeacon "
            "stopped: leave with exit\x1b[0m",
            ble_test_ul(status));
        return false;
    }
    char text[kBleTestAddressTextSize];
    ble_test_address_text(peer, text);
    ble_test_shell_print(app->shell, "Connected to address : %s RSSI : %d", text, rssi);
    return true;
}

void ble_ibeacon_on_disconnected(BleIbeaconApp* app) {
    ble_test_shell_print(app->shell, "Disconnected");
    std::uint8_t state = 0;
    // The call's result is not checked; state starts at 0 and is stored whatever the call leaves
    // in it.
    rsi_ble_get_device_state(&state);
    app->state = state;
    // Tried until the radio takes it; a pause between tries lets the radio settle, and
    // leaving the tool ends the tries.
    for (;;) {
        const int32_t status = rsi_ble_start_advertising();
        if (status == 0) break;
        ble_test_shell_print(app->shell, "Failed to start advertising, error code : %lx",
                             ble_test_ul(status));
        // exit is tested only after a refused try. A shutdown during retries therefore ends after
        // at most one more call and one 100 ms pause.
        if (app->exit) return;
        vorn_delay_ms(kBleIbeaconRetryMs);
    }
    ble_test_shell_print(app->shell, "Start advertising ...");
}

// Runs set-up first, then turns flag wake-ups into work until stopped or until a connection's RSSI
// cannot be read.
std::int32_t ble_ibeacon_worker(void* context) {
    auto* app = static_cast<BleIbeaconApp*>(context);
    ble_ibeacon_set_up(app);
    bool ended_early = false;
    while (!app->exit) {
        const std::uint32_t flags =
            vorn_event_flag_wait(app->flags, BleIbeaconFlagAll, VornFlagWaitAny, VornWaitForever);
        // An error bit in the returned value means the wait itself failed, not that an event
        // arrived.
        vorn_check((flags & VornFlagError) == 0);
        // Stop is tested before the connection bits, so a stop that arrives together with them
        // skips their handling.
        if (flags & BleIbeaconFlagStop) break;
        // When one wake carries both bits, the connection is handled before the disconnection, so
        // a quick connect-disconnect is reported in order.
        if ((flags & BleIbeaconFlagConnected) && !ble_ibeacon_on_connected(app)) {
            ended_early = true;
            break;
        }
        if (flags & BleIbeaconFlagDisconnected) ble_ibeacon_on_disconnected(app);
    }
    // The stack forgets this tool before it goes.
    ble_ibeacon_register_callbacks(false);
    // The global is cleared after deregistering, matching the set-up order in reverse.
    ble_ibeacon_app = nullptr;
    // The SDK is shut down only after the callbacks are gone.
    sl_wifi_deinit();
    // Ended on its own while the shell stays open: the services need not wait for the exit
    // (without the processor their health checks fail).
    if (ended_early) {
        wifi_test_radio_release();
        // This tells the command thread not to release the radio a second time.
        app->radio_returned = true;
    }
    VORN_LOG_D(kTag, "Worker Stop");
    return 0;
}

}  // namespace

// If the processor cannot be taken from the services, the command returns without opening a shell.
void ble_ibeacon_command(PipeSide* pipe, VornString*, void*) {
    if (!wifi_test_radio_acquire()) return;
    CliRegistry* registry = cli_registry_alloc();
    CliShell* shell = cli_shell_alloc(ble_ibeacon_motd, nullptr, pipe, registry, nullptr);
    cli_shell_set_prompt(shell, "ibeacon");
    // calloc zeroes the app, so exit, radio_returned, state and peer all start at zero/false.
    auto* app = static_cast<BleIbeaconApp*>(std::calloc(1, sizeof(BleIbeaconApp)));
    app->shell = shell;
    app->flags = vorn_event_flag_alloc();
    app->peer_lock = vorn_mutex_alloc(VornMutexTypeNormal);
    app->worker =
        vorn_thread_alloc_ex("BLEiBeaconAppWorker", kBleIbeaconWorkerStack, ble_ibeacon_worker, app);
    // The shell is started before the worker, so the worker's set-up prints have a shell to appear
    // in.
    cli_shell_start(shell);
    vorn_thread_start(app->worker);
    // Blocks until the user leaves the shell.
    cli_shell_join(shell);
    // exit is set before the stop flag. The wait forever is woken by the flag, and the retry loop,
    // which does not wait on flags, sees exit.
    app->exit = true;
    vorn_event_flag_set(app->flags, BleIbeaconFlagStop);
    // The worker is joined before anything it or the callbacks touch is freed. By then the worker
    // has deregistered the callbacks and cleared the global.
    vorn_thread_join(app->worker);
    vorn_thread_free(app->worker);
    vorn_mutex_free(app->peer_lock);
    vorn_event_flag_free(app->flags);
    // radio_returned is read before the app is freed.
    const bool returned = app->radio_returned;
    std::free(app);
    cli_shell_free(shell);
    cli_registry_free(registry);
    // The radio is released here only when the worker did not already do it.
    if (!returned) wifi_test_radio_release();
}
