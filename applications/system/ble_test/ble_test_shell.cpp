/*
 * Runs the "ble_test" nested shell for BLE direct test mode. ble_test_command takes the radio
 * processor and opens a shell. ble_test_app_start then brings up the Wi-Fi stack, reads the
 * firmware version and local address, and fills a heap BLETestApp that every sub-command receives
 * as its context. The setting commands change channel, rate, length and pattern only while idle.
 * tx and rx move the state to Transmitting or Receiving, and stop ends the test and returns it to
 * Idle. When the shell is left, ble_test_app_stop ends any running test and deinitialises the
 * stack before the processor is released.
 */
#include "ble_test_shell.h"

#include <cstdio>
#include <cstdlib>

#include "ble_test_common/ble_test_common.h"
#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "core/log.h"
#include "core/vorn_string.h"
#include "rsi_ble.h"
#include "sl_wifi.h"
#include "sl_wifi_identity.h"
#include "wifi_test_common/wifi_test_radio.h"

namespace {

constexpr const char* kTag = "BLETestApp";
constexpr std::uint8_t kBleTestChannelDefault = 16;
constexpr std::uint8_t kBleTestPayloadLenDefault = 32;

// One selectable option: the text shown to the user and the value passed to the radio.
struct BleTestParam {
    const char* name;
    std::uint8_t value;
};

// Rate values start at 1, so they differ from the 0-based index the user types, and
// ble_test_phy_name has to look a name up by value.
const BleTestParam ble_test_phy_rate[] = {{"1Mbps", 1}, {"2Mbps", 2}, {"125Kbps", 3}, {"500Kbps", 4}};
// Here each value equals its index, which lets the tx command index this table directly with the
// stored payload_type.
const BleTestParam ble_test_payload_type[] = {
    {"PRBS9", 0},     {"Four Ones Four Zeros", 1}, {"Alt Ones and Zeros", 2}, {"PRBS15", 3}, {"All Ones", 4},
    {"All Zeros", 5}, {"Four Zeros Four Ones", 6}, {"Alt Zero Alt One", 7}};
// These counts, taken from the tables, set the highest index the phy_rate and payload_type
// commands accept.
constexpr std::int32_t kBleTestPhyCount = sizeof ble_test_phy_rate / sizeof ble_test_phy_rate[0];
constexpr std::int32_t kBleTestPayloadTypeCount =
    sizeof ble_test_payload_type / sizeof ble_test_payload_type[0];

constexpr const char* kUsageChannel =
    "Usage: channel <0..39>\r\n  BLE channels 2402MHz to 2480MHz with 2MHz spacing";
constexpr const char* kUsagePhy =
    "Usage: phy_rate <0..3>\r\n  PHY 0: 1Mbps, 1: 2Mbps, 2: 125Kbps, 3: 500Kbps";
constexpr const char* kUsagePayloadLen = "Usage: payload_len <1..251>\r\n  Payload length";
constexpr const char* kUsagePayloadType =
    "Usage: payload_type <0..7>\r\n  Payload type\r\n  0: PRBS9, 1: 11110000, 2: 10101010, 3: PRBS15, 4: "
    "11111111, 5: 00000000, 6: 00001111, 7: 01010101";

// Idle allows the setting commands, tx and rx; the two running states allow only stop.
enum BleTestState : std::uint8_t {
    BleTestStateIdle = 0,
    BleTestStateTransmitting = 1,
    BleTestStateReceiving = 2,
};

// Heap state for one shell session; calloc zero-fills it, so exit starts false and the address
// buffers start zeroed.
struct BLETestApp {
    VornString* msg;
    CliShell* shell;
    BleTestState state;
    sl_wifi_firmware_version_t fw_version;
    // Raw address bytes as the radio returns them; local_dev_addr holds the text form made from
    // them.
    std::uint8_t rsi_app_resp_get_dev_addr[RSI_DEV_ADDR_LEN];
    char local_dev_addr[kBleTestAddressTextSize];
    std::uint8_t channel;
    std::uint8_t phy;  // the rate value sent to the radio
    std::uint8_t payload_len;
    std::uint8_t payload_type;
    bool exit;
};

void ble_test_motd(void*) {
    printf("\r\n+----------------------------+\r\n");
    printf("| Welcome to BLE Test shell! |\r\n");
    printf("+----------------------------+\r\n\r\n");
    printf("Tests the BLE GAP peripheral role.\r\n");
}

// msg is one buffer reused for every message, so each notify prints whatever was formatted into it
// last.
void ble_test_notify(BLETestApp* app) {
    cli_shell_notification_print(app->shell, vorn_string_get_cstr(app->msg));
}

// Linear search by radio value, giving "?" for a value not in the table; for example, value 3
// gives "125Kbps".
const char* ble_test_phy_name(std::uint8_t value) {
    for (const BleTestParam& row : ble_test_phy_rate)
        if (row.value == value) return row.name;
    return "?";
}

// ---------------------------------------------------------------------------------
// Start and stop

void ble_test_app_free(BLETestApp* app) {
    vorn_string_free(app->msg);
    std::free(app);
}

// Returns nullptr after freeing the app when init or the address read fails; the caller then
// registers commands with that null context.
BLETestApp* ble_test_app_start(CliShell* shell) {
    VORN_LOG_I(kTag, "Starting");
    auto* app = static_cast<BLETestApp*>(std::calloc(1, sizeof(BLETestApp)));
    app->msg = vorn_string_alloc();
    app->shell = shell;
    app->state = BleTestStateIdle;
    app->channel = kBleTestChannelDefault;
    app->phy = ble_test_phy_rate[0].value;
    app->payload_len = kBleTestPayloadLenDefault;
    app->payload_type = ble_test_payload_type[0].value;

    const sl_wifi_device_configuration_t configuration =
        ble_test_device_configuration(SL_WIFI_REGION_WORLD_DOMAIN);
    const sl_status_t status = sl_wifi_init(&configuration, nullptr, sl_wifi_default_event_handler);
    // Init failed, so there is nothing to deinitialise and only the app is freed.
    if (status != SL_STATUS_OK) {
        vorn_string_printf(app->msg, "Wi-Fi Initialization Failed, Error Code : 0x%lX", ble_test_ul(status));
        ble_test_notify(app);
        VORN_LOG_I(kTag, "Stopping");
        ble_test_app_free(app);
        return nullptr;
    }
    cli_shell_notification_print(shell, "Wi-Fi initialization is successful");

    const sl_status_t version_status = sl_wifi_get_firmware_version(&app->fw_version);
    // A missing firmware version is only reported, and start goes on.
    if (version_status == SL_STATUS_OK) {
        char text[64];
        ble_test_firmware_version_text(app->fw_version, text, sizeof text);
        cli_shell_notification_print(shell, text);
    } else {
        vorn_string_printf(app->msg, "Firmware version Failed, Error Code : 0x%lX",
                           ble_test_ul(version_status));
        ble_test_notify(app);
    }

    const int32_t address_status = rsi_bt_get_local_device_address(app->rsi_app_resp_get_dev_addr);
    // Init has succeeded by this point, so this failure path must call sl_wifi_deinit before
    // freeing, unlike the earlier one.
    if (address_status != 0) {
        vorn_string_printf(app->msg, "Get local device address failed = %lx", ble_test_ul(address_status));
        ble_test_notify(app);
        VORN_LOG_I(kTag, "Stopping");
        sl_wifi_deinit();
        ble_test_app_free(app);
        return nullptr;
    }
    ble_test_address_text(app->rsi_app_resp_get_dev_addr, app->local_dev_addr);
    vorn_string_printf(app->msg, "Local device address %s", app->local_dev_addr);
    ble_test_notify(app);
    return app;
}

// The test is ended before sl_wifi_deinit, while the stack is still initialised; the packet count
// it returns is discarded.
void ble_test_app_stop(BLETestApp* app) {
    VORN_LOG_I(kTag, "Stopping");
    app->exit = true;
    // A test left running ends with the tool.
    if (app->state != BleTestStateIdle) {
        std::uint16_t packets = 0;
        rsi_ble_end_test_mode(&packets);
    }
    sl_wifi_deinit();
    ble_test_app_free(app);
}

// ---------------------------------------------------------------------------------
// Sub-commands

bool ble_test_started(BLETestApp* app) {
    if (app) return true;
    ble_test_print_not_started("ble_test");
    return false;
}

// Used by tx and rx; the setting commands check state through ble_test_generic_command_guard
// instead.
bool ble_test_idle(BLETestApp* app) {
    if (app->state == BleTestStateIdle) return true;
    printf("\x1b[31minvalid state %d; expected to be in state %d\r\n\x1b[0m", app->state, BleTestStateIdle);
    return false;
}

void ble_test_tx_command(PipeSide*, VornString*, void* context) {
    auto* app = static_cast<BLETestApp*>(context);
    if (!ble_test_started(app) || !ble_test_idle(app)) return;
    // Transmitting even when the start fails: "stop" ends it either way.
    app->state = BleTestStateTransmitting;
    const int32_t status = rsi_ble_tx_test_mode(app->channel, app->phy, app->payload_len, app->payload_type);
    if (status != 0) {
        printf("\x1b[31mFailed to start Tx test mode\x1b[0m\r\n");
        return;
    }
    // The channel index maps to MHz as 2402 + 2 × channel, so the default channel 16 shows as
    // 2434MHz.
    printf("Tx test mode started. Channel:%dMhz, Phy:%s, Payload_len:%d, Payload_type:%s\r\n",
           2402 + 2 * app->channel, ble_test_phy_name(app->phy), app->payload_len,
           ble_test_payload_type[app->payload_type].name);
}

void ble_test_rx_command(PipeSide*, VornString*, void* context) {
    auto* app = static_cast<BLETestApp*>(context);
    if (!ble_test_started(app) || !ble_test_idle(app)) return;
    // As in tx, the state changes before the call, so a failed start still needs stop to return to
    // Idle.
    app->state = BleTestStateReceiving;
    const int32_t status = rsi_ble_rx_test_mode(app->channel, app->phy, 0);
    if (status != 0) {
        printf("\x1b[31mFailed to start Rx test mode\x1b[0m\r\n");
        return;
    }
    printf("Rx test mode started. Channel:%dMhz, Phy:%s\r\n", 2402 + 2 * app->channel,
           ble_test_phy_name(app->phy));
}

void ble_test_stop_command(PipeSide*, VornString*, void* context) {
    auto* app = static_cast<BLETestApp*>(context);
    if (!ble_test_started(app)) return;
    // Checked here rather than with ble_test_idle because stop is the one command that needs a
    // running test.
    if (app->state != BleTestStateTransmitting && app->state != BleTestStateReceiving) {
        printf("\x1b[31mInvalid state\x1b[0m\r\n");
        return;
    }
    // Wider than a byte: a receive test hears far more than 255 packets.
    std::uint16_t packets = 0;
    const int32_t status = rsi_ble_end_test_mode(&packets);
    if (status != 0) {
        printf("\x1b[31mFailed to stop test mode\x1b[0m\r\n");
    } else if (app->state == BleTestStateTransmitting) {
        printf("Tx mode stopped\r\n");
    } else {
        printf("Rx mode stopped, number of packets: %u\r\n", static_cast<unsigned>(packets));
    }
    // Back to Idle even when ending failed, so the settings and a new test are accepted again.
    app->state = BleTestStateIdle;
}

void ble_test_channel_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<BLETestApp*>(context);
    if (!ble_test_started(app)) return;
    std::int32_t value = 0;
    // The channel must lie between 0 and RSI_BLE_TEST_CHANNEL_MAX inclusive and the tool must be
    // idle; on any failure the guard has already printed the reason and the usage.
    if (!ble_test_generic_command_guard(app->state, BleTestStateIdle, args, 0, RSI_BLE_TEST_CHANNEL_MAX,
                                        kUsageChannel, &value))
        return;
    app->channel = static_cast<std::uint8_t>(value);
}

void ble_test_phy_rate_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<BLETestApp*>(context);
    if (!ble_test_started(app)) return;
    std::int32_t value = 0;
    // The user types a table index, not the radio value: phy_rate 2 stores
    // ble_test_phy_rate[2].value, which is 3, the 125Kbps rate.
    if (!ble_test_generic_command_guard(app->state, BleTestStateIdle, args, 0, kBleTestPhyCount - 1,
                                        kUsagePhy, &value))
        return;
    app->phy = ble_test_phy_rate[value].value;
}

void ble_test_payload_len_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<BLETestApp*>(context);
    if (!ble_test_started(app)) return;
    std::int32_t value = 0;
    // The length is bounded to 1..251 inclusive, so it always fits the uint8_t field; for example,
    // 252 is refused with the usage text.
    if (!ble_test_generic_command_guard(app->state, BleTestStateIdle, args, 1, 251, kUsagePayloadLen, &value))
        return;
    app->payload_len = static_cast<std::uint8_t>(value);
}

void ble_test_payload_type_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<BLETestApp*>(context);
    if (!ble_test_started(app)) return;
    std::int32_t value = 0;
    if (!ble_test_generic_command_guard(app->state, BleTestStateIdle, args, 0, kBleTestPayloadTypeCount - 1,
                                        kUsagePayloadType, &value))
        return;
    app->payload_type = ble_test_payload_type[value].value;
}

}  // namespace

// Returns at once, without a shell, if the processor cannot be taken from the services.
void ble_test_command(PipeSide* pipe, VornString*, void*) {
    if (!wifi_test_radio_acquire()) return;
    CliRegistry* registry = cli_registry_alloc();
    CliShell* shell = cli_shell_alloc(ble_test_motd, nullptr, pipe, registry, nullptr);
    cli_shell_set_prompt(shell, "ble_per");
    // The shell starts before the app so the notifications printed during ble_test_app_start
    // appear in it.
    cli_shell_start(shell);
    BLETestApp* app = ble_test_app_start(shell);
    // A tool that could not start gives the processor back at once: the services need it
    // (their health checks fail without it) while the shell stays open.
    if (!app) wifi_test_radio_release();
    // Commands are registered even when app is null, so the shell still opens and each command
    // reports that the radio did not start.
    cli_registry_add_command(registry, "tx", CliCommandFlagDefault, ble_test_tx_command, app);
    cli_registry_add_command(registry, "rx", CliCommandFlagDefault, ble_test_rx_command, app);
    cli_registry_add_command(registry, "stop", CliCommandFlagDefault, ble_test_stop_command, app);
    cli_registry_add_command(registry, "channel", CliCommandFlagDefault, ble_test_channel_command, app);
    cli_registry_add_command(registry, "phy_rate", CliCommandFlagDefault, ble_test_phy_rate_command, app);
    cli_registry_add_command(registry, "payload_len", CliCommandFlagDefault, ble_test_payload_len_command,
                             app);
    cli_registry_add_command(registry, "payload_type", CliCommandFlagDefault, ble_test_payload_type_command,
                             app);
    // Blocks until the user leaves the nested shell.
    cli_shell_join(shell);
    if (app) ble_test_app_stop(app);
    cli_shell_free(shell);
    cli_registry_free(registry);
    // Released here only when start succeeded; a failed start already released it above, so it is
    // never released twice.
    if (app) wifi_test_radio_release();
}
