/*
 * Implements an interactive BLE packet-error-rate test shell on a processor taken from the
 * services. Start-up brings up the SDK in the US region and turns the WLAN radio off. It then
 * reads the firmware version and the local address and sets the local name. Each step reports
 * through shell notifications, and the first failure aborts start-up. Sub-commands share one app
 * as context and edit two persistent parameter blocks, one for transmit and one for receive, only
 * while idle. The tx and rx commands hand a block to the radio and move the state to Tx or Rx. A
 * printer thread then polls the radio's statistics every 500 ms until stop or shutdown. On shell
 * exit, any running test is disabled, the SDK is shut down, and the radio is handed back.
 */
#include "ble_per_test_shell.h"

#include <cstdio>
#include <cstdlib>

#include "ble_test_common/ble_test_common.h"
#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "core/vorn_string.h"
#include "rsi_ble.h"
#include "sl_wifi.h"
#include "sl_wifi_identity.h"
#include "wifi_test_common/wifi_test_radio.h"

namespace {

constexpr const char* kTag = "BLEPerTestApp";
constexpr const char* kBlePerLocalName = "BLE_PERIPHERAL";
constexpr std::uint32_t kBlePerStatsPeriodMs = 500;
constexpr std::uint32_t kBlePerPrinterStack = 2048;

// Maps the index the user types to the code the radio takes. For example, phy_rate 2 selects
// "125Kbps" and stores 4.
struct BlePerParam {
    const char* name;
    std::uint8_t value;
};

const BlePerParam ble_per_test_phy_rate[] = {{"1Mbps", 1}, {"2Mbps", 2}, {"125Kbps", 4}, {"500Kbps", 8}};
const BlePerParam ble_per_test_payload_type[] = {
    {"PRBS9", 0},     {"Four Ones Four Zeros", 1}, {"Alt Ones and Zeros", 2}, {"PRBS15", 3}, {"All Ones", 4},
    {"All Zeros", 5}, {"Four Zeros Four Ones", 6}, {"Alt Zero Alt One", 7}};
const BlePerParam ble_per_test_transmit_mode[] = {{"burst", 0}, {"continuous", 1}, {"cw", 2}};
const BlePerParam ble_per_test_hopping_mode[] = {
    {"no_hopping", 0}, {"fixed_hopping", 1}, {"random_hopping", 2}};

// The highest valid index, used as the guard's maximum so each command's range follows its table's
// length. The four-entry PHY table gives 3.
template <std::size_t N>
constexpr std::int32_t last_index(const BlePerParam (&)[N]) {
    return static_cast<std::int32_t>(N) - 1;
}

constexpr const char* kUsageChannel =
    "Usage: channel <0..39>\r\n  BLE channels 2402MHz to 2480MHz with 2MHz spacing";
constexpr const char* kUsagePhy =
    "Usage: phy_rate <0..3>\r\n  PHY 0: 1Mbps, 1: 2Mbps, 2: 125Kbps, 3: 500Kbps";
constexpr const char* kUsagePayloadLen = "Usage: payload_len <1..255>\r\n  Payload length";
constexpr const char* kUsagePayloadType =
    "Usage: payload_type <0..7>\r\n  Payload type\r\n  0: PRBS9, 1: 11110000, 2: 10101010, 3: PRBS15, 4: "
    "11111111, 5: 00000000, 6: 00001111, 7: 01010101";
constexpr const char* kUsageMode = "Usage: mode <0..3>\r\n  Transmit mode\r\n  0: Burst, 1: Continuous 2: Cw";
constexpr const char* kUsageHopping =
    "Usage: hopping <0..2>\r\n  Frequency hopping\r\n  0: No hopping, 1: Fixed Hopping, 2: Random Hopping";
constexpr const char* kUsageTxPower =
    "Usage: tx_power <1..10 | 127>\r\n  Transmit power\r\n  1..10: 1dBm..10dBm, 127: Max Power Supported by "
    "Country region";
// Transmit power accepts 1 to this value, plus RSI_BLE_PER_MAX_POWER as a separate special value.
constexpr std::int32_t kBlePerTxPowerMax = 10;

// Idle is the only state in which tests start or settings change. Tx and Rx mean a test was
// started and not yet stopped.
enum BLEPerTestState : std::uint8_t {
    BLEPerTestStateIdle = 0,
    BLEPerTestStateTx = 1,
    BLEPerTestStateRx = 2,
};

struct BLEPerTestApp {
    VornString* msg;
    CliShell* shell;
    // Written by command handlers on the shell thread and read by the printer thread on each poll.
    volatile BLEPerTestState state;
    rsi_bt_resp_get_local_name_t local_name;
    std::uint8_t local_address[RSI_DEV_ADDR_LEN];
    char local_address_text[kBleTestAddressTextSize];
    // The blocks persist across tests: settings edit them in place, and start and stop pass the
    // same block with only the enable flag flipped.
    rsi_ble_per_transmit_t rsi_ble_per_tx;
    rsi_ble_per_receive_t rsi_ble_per_rx;
    // Filled only by the printer thread's stats reads.
    rsi_bt_per_stats_t per_stats;
    // Null whenever no printer runs. stop_printer relies on this to be callable any number of
    // times.
    VornThread* thread;
    VornSemaphore* printer_stop;  // released to end the printer
    // True only once sl_wifi_init has succeeded, so release shuts the SDK down only after a
    // successful init.
    bool radio_up;
};

// Built at compile time and copied into each new app. The defaults are channel 10 both ways,
// 32-byte packets, phy_rate 2 (the "2Mbps" entry), payload type 0, burst mode, no hopping and
// RSI_BLE_PER_MAX_POWER.
constexpr rsi_ble_per_transmit_t per_tx_default = [] {
    rsi_ble_per_transmit_t tx{};
    tx.cmd_ix = RSI_BLE_PER_TRANSMIT_CMD_ID;
    tx.transmit_enable = 1;
    tx.access_addr = RSI_BLE_PER_ACCESS_ADDRESS;
    tx.pkt_len = 32;
    tx.phy_rate = 2;
    tx.rx_chnl_num = 10;
    tx.tx_chnl_num = 10;
    tx.scrambler_seed = 0;
    tx.payload_type = 0;
    tx.le_chnl_type = 1;
    tx.tx_power = RSI_BLE_PER_MAX_POWER;
    tx.transmit_mode = RSI_BLE_PER_MODE_BURST;
    tx.freq_hop_en = 0;
    tx.ant_sel = 2;
    tx.inter_pkt_gap = 0;
    tx.pll_mode = 0;
    tx.rf_type = 1;
    tx.rf_chain = 2;
    return tx;
}();

// The receive counterpart uses the same access address, channel, PHY and RF settings as the
// transmit default, so the two defaults match each other.
constexpr rsi_ble_per_receive_t per_rx_default = [] {
    rsi_ble_per_receive_t rx{};
    rx.cmd_ix = RSI_BLE_PER_RECEIVE_CMD_ID;
    rx.receive_enable = 1;
    rx.access_addr = RSI_BLE_PER_ACCESS_ADDRESS;
    rx.ext_data_len_indication = 1;
    rx.phy_rate = 2;
    rx.rx_chnl_num = 10;
    rx.tx_chnl_num = 10;
    rx.scrambler_seed = 0;
    rx.le_chnl_type = 1;
    rx.loop_back_mode = 0;
    rx.freq_hop_en = 0;
    rx.ant_sel = 2;
    rx.duty_cycling_en = 0;
    rx.pll_mode = 0;
    rx.rf_type = 1;
    rx.rf_chain = 2;
    return rx;
}();

void ble_per_test_motd(void*) {
    printf("\r\n+---------------------------+\r\n");
    printf("| Welcome to BLE PER shell! |\r\n");
    printf("+---------------------------+\r\n\r\n");
    printf("Tests the BLE PER peripheral role.\r\n");
    printf("Read the manual: https://docs.zorv.dev/kx9/ble-per-example\r\n");
}

// Formats one unsigned value into the shared msg string and shows it as a shell notification, so
// msg is overwritten on each call.
void ble_per_test_notify(BLEPerTestApp* app, const char* format, unsigned long value) {
    vorn_string_printf(app->msg, format, value);
    cli_shell_notification_print(app->shell, vorn_string_get_cstr(app->msg));
}

// ---------------------------------------------------------------------------------
// Status printer

std::int32_t ble_per_test_show_status(void* context) {
    auto* app = static_cast<BLEPerTestApp*>(context);
    VornString* text = vorn_string_alloc();
    // Every period until told to stop: the stop wakes it at once.
    while (vorn_semaphore_acquire(app->printer_stop, kBlePerStatsPeriodMs) == VornStatusErrorTimeout) {
        // Stats are read every period whatever the state, so a read failure is reported even while
        // idle.
        const int32_t status = rsi_bt_per_stats(RSI_BLE_PER_STATS_CMD_ID, &app->per_stats);
        if (status != 0) {
            vorn_string_printf(text, "\x1b[31mFailed to read BLE PER stats, error code: 0x%08lX\x1b[0m",
                               ble_test_ul(status));
        } else if (app->state == BLEPerTestStateTx) {
            vorn_string_printf(text, "Tx Stats\r\ntx_dones: %d", app->per_stats.tx_dones);
        } else if (app->state == BLEPerTestStateRx) {
            vorn_string_printf(text, "Rx Stats\r\ncrc_fail_cnt: %d\r\ncrc_pass_cnt: %d\r\nrssi: %d",
                               app->per_stats.crc_fail_cnt, app->per_stats.crc_pass_cnt, app->per_stats.rssi);
        } else {
            // While idle nothing is printed; continue goes straight back to the timed wait.
            continue;
        }
        cli_shell_notification_print(app->shell, vorn_string_get_cstr(text));
    }
    vorn_string_free(text);
    return 0;
}

void ble_per_test_start_printer(BLEPerTestApp* app) {
    // Created with a count of 0, so the printer's first wait runs a full period before polling.
    app->printer_stop = vorn_semaphore_alloc(1, 0);
    app->thread =
        vorn_thread_alloc_ex("BLEPerTestShowStatus", kBlePerPrinterStack, ble_per_test_show_status, app);
    vorn_thread_start(app->thread);
}

// Joined before anything it reads goes away.
void ble_per_test_stop_printer(BLEPerTestApp* app) {
    if (!app->thread) return;
    // The release cuts the current wait short instead of letting it run to 500 ms. The join then
    // makes sure the thread no longer reads app.
    vorn_semaphore_release(app->printer_stop);
    vorn_thread_join(app->thread);
    vorn_thread_free(app->thread);
    vorn_semaphore_free(app->printer_stop);
    // Clearing both pointers turns a later stop into a no-op, as when the stop command runs and
    // app_stop follows at shell exit.
    app->thread = nullptr;
    app->printer_stop = nullptr;
}

// ---------------------------------------------------------------------------------
// Start and stop

void ble_per_test_app_release(BLEPerTestApp* app) {
    // The printer is stopped first because it reads app, which is freed below.
    ble_per_test_stop_printer(app);
    sl_status_t status = SL_STATUS_OK;
    // With no successful init, the logged status stays SL_STATUS_OK.
    if (app->radio_up) status = sl_wifi_deinit();
    VORN_LOG_I(kTag, "Wi-Fi deinit status: 0x%08lX", ble_test_ul(status));
    vorn_string_free(app->msg);
    std::free(app);
}

// Each step prints its success; a failure ends the start-up with its message.
bool ble_per_test_app_steps(BLEPerTestApp* app) {
    // A failure after init still leaves radio_up true, so the caller's release shuts the SDK down.
    CliShell* shell = app->shell;
    const sl_wifi_device_configuration_t configuration = ble_test_device_configuration(SL_WIFI_REGION_US);
    sl_status_t status = sl_wifi_init(&configuration, nullptr, sl_wifi_default_event_handler);
    if (status != SL_STATUS_OK) {
        ble_per_test_notify(app, "Wireless initialization failed, error code: 0x%08lX", ble_test_ul(status));
        return false;
    }
    // Set right after init succeeds, before any later step can fail.
    app->radio_up = true;
    cli_shell_notification_print(shell, "Wireless Initialization Success");
    status = sl_wifi_set_region(SL_WIFI_CLIENT_INTERFACE, SL_WIFI_BAND_MODE_2_4GHZ, SL_WIFI_REGION_US);
    if (status != SL_STATUS_OK) {
        ble_per_test_notify(app, "Failed to set region, error code: 0x%08lX", ble_test_ul(status));
        return false;
    }
    cli_shell_notification_print(shell, "Set Region Success");
    // The WLAN radio is switched off; only the BLE side is used for the rest of the session.
    status = sl_wifi_radio_disable();
    if (status != SL_STATUS_OK) {
        ble_per_test_notify(app, "Failed to disable WLAN radio, error code: 0x%08lX", ble_test_ul(status));
        return false;
    }
    cli_shell_notification_print(shell, "Disable WLAN radio success");
    sl_wifi_firmware_version_t version{};
    status = sl_wifi_get_firmware_version(&version);
    if (status != SL_STATUS_OK) {
        ble_per_test_notify(app, "Failed to fetch firmware version, error code: 0x%08lX",
                            ble_test_ul(status));
        return false;
    }
    char text[64];
    ble_test_firmware_version_text(version, text, sizeof text);
    cli_shell_notification_print(shell, text);
    int32_t result = rsi_bt_get_local_device_address(app->local_address);
    if (result != 0) {
        ble_per_test_notify(app, "Failed to get local device address, error code: 0x%08lX",
                            ble_test_ul(result));
        return false;
    }
    ble_test_address_text(app->local_address, app->local_address_text);
    vorn_string_printf(app->msg, "Local device address : %s", app->local_address_text);
    cli_shell_notification_print(shell, vorn_string_get_cstr(app->msg));
    result = rsi_bt_set_local_name(kBlePerLocalName);
    if (result != 0) {
        ble_per_test_notify(app, "Failed to set local name, error code: 0x%08lX", ble_test_ul(result));
        return false;
    }
    result = rsi_bt_get_local_name(&app->local_name);
    if (result != 0) {
        ble_per_test_notify(app, "Failed to get local name, error code: 0x%08lX", ble_test_ul(result));
        return false;
    }
    // The name as long as the radio says, never past its buffer.
    const int length =
        app->local_name.name_len < RSI_BLE_NAME_MAX ? app->local_name.name_len : RSI_BLE_NAME_MAX;
    vorn_string_printf(app->msg, "Local name set to: %.*s", length, app->local_name.name);
    cli_shell_notification_print(shell, vorn_string_get_cstr(app->msg));
    // Printed last, only after every step has succeeded.
    cli_shell_notification_print(shell, "start_app: 1");
    return true;
}

BLEPerTestApp* ble_per_test_app_start(CliShell* shell) {
    VORN_LOG_I(kTag, "Starting");
    // calloc leaves thread and printer_stop null and radio_up false, which release depends on when
    // start-up fails early.
    auto* app = static_cast<BLEPerTestApp*>(std::calloc(1, sizeof(BLEPerTestApp)));
    app->msg = vorn_string_alloc();
    app->shell = shell;
    app->state = BLEPerTestStateIdle;
    // Each session starts from the defaults; settings from an earlier session do not carry over.
    app->rsi_ble_per_tx = per_tx_default;
    app->rsi_ble_per_rx = per_rx_default;
    if (ble_per_test_app_steps(app)) return app;
    cli_shell_notification_print(shell, "Failed to start BLE PER test");
    VORN_LOG_I(kTag, "Stopping");
    // Release after a failed start shuts down whatever was brought up and frees the app. The
    // caller then gets null.
    ble_per_test_app_release(app);
    return nullptr;
}

void ble_per_test_app_stop(BLEPerTestApp* app) {
    VORN_LOG_I(kTag, "Stopping");
    // The printer is stopped before the running test is disabled, so it does not poll while the
    // test is being turned off.
    ble_per_test_stop_printer(app);
    // A test left running ends with the tool.
    if (app->state == BLEPerTestStateTx) {
        app->rsi_ble_per_tx.transmit_enable = 0;
        rsi_ble_per_transmit(&app->rsi_ble_per_tx);
    } else if (app->state == BLEPerTestStateRx) {
        app->rsi_ble_per_rx.receive_enable = 0;
        rsi_ble_per_receive(&app->rsi_ble_per_rx);
    }
    ble_per_test_app_release(app);
}

// ---------------------------------------------------------------------------------
// Sub-commands

bool ble_per_test_started(BLEPerTestApp* app) {
    // A failed start leaves the registered commands with a null context, so every handler checks
    // here first.
    if (app) return true;
    ble_test_print_not_started("ble_per_test");
    return false;
}

void ble_per_test_tx_command(PipeSide*, VornString*, void* context) {
    auto* app = static_cast<BLEPerTestApp*>(context);
    if (!ble_per_test_started(app)) return;
    // Tests start only from idle; a running test must be stopped first.
    if (app->state != BLEPerTestStateIdle) {
        printf("\x1b[31mInvalid state\r\n\x1b[0m");
        return;
    }
    rsi_ble_per_transmit_t& tx = app->rsi_ble_per_tx;
    // The stop command cleared this flag on the same block, so it is set again on every start.
    tx.transmit_enable = 1;
    const int32_t status = rsi_ble_per_transmit(&tx);
    if (status != 0) {
        printf("\x1b[31mFailed to start BLE PER TX test, error code: 0x%08lX\x1b[0m\r\n",
               ble_test_ul(status));
        return;
    }
    // The state changes only after the radio has accepted the start.
    app->state = BLEPerTestStateTx;
    // Only burst mode gets a stats printer; continuous and CW transmit run without one.
    if (tx.transmit_mode == RSI_BLE_PER_MODE_BURST) ble_per_test_start_printer(app);
    printf(
        "BLE PER test Tx started\r\ncmd id: 0x%X\r\nenable: %d\r\naccess_addr: 0x%lX\r\npkt_len: "
        "%d\r\nphy_rate: "
        "%d\r\nrx_chnl_num: %d\r\ntx_chnl_num: %d\r\nscrambler_seed: %d\r\npayload_type: %d\r\nle_chnl_type: "
        "%d\r\ntx_power: %d\r\ntransmit_mode: %d\r\nfreq_hop_en: %d\r\nant_sel: %d\r\ninter_pkt_gap: "
        "%d\r\npll_mode: %d\r\nrf_type: %d\r\nrf_chain: %d\r\n",
        tx.cmd_ix, tx.transmit_enable, static_cast<unsigned long>(tx.access_addr), tx.pkt_len, tx.phy_rate,
        tx.rx_chnl_num, tx.tx_chnl_num, tx.scrambler_seed, tx.payload_type, tx.le_chnl_type, tx.tx_power,
        tx.transmit_mode, tx.freq_hop_en, tx.ant_sel, tx.inter_pkt_gap, tx.pll_mode, tx.rf_type, tx.rf_chain);
}

void ble_per_test_rx_command(PipeSide*, VornString*, void* context) {
    auto* app = static_cast<BLEPerTestApp*>(context);
    if (!ble_per_test_started(app)) return;
    if (app->state != BLEPerTestStateIdle) {
        printf("\x1b[31mInvalid state\r\n\x1b[0m");
        return;
    }
    rsi_ble_per_receive_t& rx = app->rsi_ble_per_rx;
    rx.receive_enable = 1;
    const int32_t status = rsi_ble_per_receive(&rx);
    if (status != 0) {
        printf("\x1b[31mFailed to start BLE PER RX test, error code: 0x%08lX\r\n\x1b[0m",
               ble_test_ul(status));
        return;
    }
    app->state = BLEPerTestStateRx;
    // Receive always gets a printer, whatever the settings.
    ble_per_test_start_printer(app);
    printf(
        "BLE PER test Rx started\r\ncmd id: 0x%X\r\nenable: %d\r\naccess_addr: "
        "0x%lX\r\next_data_len_indication: "
        "%d\r\nphy_rate: %d\r\nrx_chnl_num: %d\r\ntx_chnl_num: %d\r\nscrambler_seed: %d\r\nle_chnl_type: "
        "%d\r\nloop_back_mode: %d\r\nfreq_hop_en: %d\r\nant_sel: %d\r\nduty_cycling_en: %d\r\npll_mode: "
        "%d\r\nrf_type: %d\r\nrf_chain: %d\r\n",
        rx.cmd_ix, rx.receive_enable, static_cast<unsigned long>(rx.access_addr), rx.ext_data_len_indication,
        rx.phy_rate, rx.rx_chnl_num, rx.tx_chnl_num, rx.scrambler_seed, rx.le_chnl_type, rx.loop_back_mode,
        rx.freq_hop_en, rx.ant_sel, rx.duty_cycling_en, rx.pll_mode, rx.rf_type, rx.rf_chain);
}

void ble_per_test_stop_command(PipeSide*, VornString*, void* context) {
    auto* app = static_cast<BLEPerTestApp*>(context);
    if (!ble_per_test_started(app)) return;
    if (app->state == BLEPerTestStateTx) {
        // The printer is ended before the disable call, as in app_stop.
        ble_per_test_stop_printer(app);
        app->rsi_ble_per_tx.transmit_enable = 0;
        const int32_t status = rsi_ble_per_transmit(&app->rsi_ble_per_tx);
        if (status != 0)
            printf("\x1b[31mFailed to stop BLE PER TX test, error code: 0x%08lX\r\n\x1b[0m",
                   ble_test_ul(status));
        else
            printf("BLE PER test Tx stopped\r\n");
    } else if (app->state == BLEPerTestStateRx) {
        ble_per_test_stop_printer(app);
        app->rsi_ble_per_rx.receive_enable = 0;
        const int32_t status = rsi_ble_per_receive(&app->rsi_ble_per_rx);
        if (status != 0)
            printf("\x1b[31mFailed to stop BLE PER RX test, error code: 0x%08lX\r\n\x1b[0m",
                   ble_test_ul(status));
        else
            printf("BLE PER test Rx stopped\r\n");
    } else {
        // Stop while idle returns early and leaves the state unchanged.
        printf("Invalid state\r\n");
        return;
    }
    // The state returns to idle even when the disable call reported an error.
    app->state = BLEPerTestStateIdle;
}

// The idle and argument guard every setting shares.
bool ble_per_test_setting(BLEPerTestApp* app, VornString* args, std::int32_t min, std::int32_t max,
                          const char* usage, std::int32_t* value) {
    if (!ble_per_test_started(app)) return false;
    // The shared guard takes the current state, the required idle state, and the allowed range. It
    // refuses, printing the usage text, unless the app is idle and the argument falls within [min,
    // max].
    return ble_test_generic_command_guard(app->state, BLEPerTestStateIdle, args, min, max, usage, value);
}

void ble_per_test_channel_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<BLEPerTestApp*>(context);
    std::int32_t value = 0;
    if (!ble_per_test_setting(app, args, 0, RSI_BLE_TEST_CHANNEL_MAX, kUsageChannel, &value)) return;
    const auto channel = static_cast<std::uint8_t>(value);
    // One channel number drives both directions of both blocks, so the transmit and receive tests
    // always share a channel.
    app->rsi_ble_per_tx.rx_chnl_num = app->rsi_ble_per_tx.tx_chnl_num = channel;
    app->rsi_ble_per_rx.rx_chnl_num = app->rsi_ble_per_rx.tx_chnl_num = channel;
    printf("BLE channel set to %d\r\n", channel);
}

void ble_per_test_phy_rate_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<BLEPerTestApp*>(context);
    std::int32_t value = 0;
    if (!ble_per_test_setting(app, args, 0, last_index(ble_per_test_phy_rate), kUsagePhy, &value)) return;
    // The guard has already bounded value to the table, so the lookup stays in range. For example,
    // 3 selects "500Kbps" and stores 8.
    const std::uint8_t rate = ble_per_test_phy_rate[value].value;
    app->rsi_ble_per_tx.phy_rate = app->rsi_ble_per_rx.phy_rate = rate;
    printf("PHY rate set to %d\r\n", rate);
}

void ble_per_test_payload_len_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<BLEPerTestApp*>(context);
    std::int32_t value = 0;
    if (!ble_per_test_setting(app, args, 1, 255, kUsagePayloadLen, &value)) return;
    // Only the transmit block has a packet length; 1 to 255 always fits its 16-bit field.
    app->rsi_ble_per_tx.pkt_len = static_cast<std::uint16_t>(value);
    printf("Payload length set to %d\r\n", static_cast<int>(value));
}

void ble_per_test_payload_type_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<BLEPerTestApp*>(context);
    std::int32_t value = 0;
    if (!ble_per_test_setting(app, args, 0, last_index(ble_per_test_payload_type), kUsagePayloadType, &value))
        return;
    // The payload pattern applies to transmit only.
    app->rsi_ble_per_tx.payload_type = ble_per_test_payload_type[value].value;
    printf("Payload type set to %d\r\n", app->rsi_ble_per_tx.payload_type);
}

void ble_per_test_mode_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<BLEPerTestApp*>(context);
    std::int32_t value = 0;
    if (!ble_per_test_setting(app, args, 0, last_index(ble_per_test_transmit_mode), kUsageMode, &value))
        return;
    // The transmit mode also decides whether the next tx start runs a stats printer.
    app->rsi_ble_per_tx.transmit_mode = ble_per_test_transmit_mode[value].value;
    printf("Transmit mode set to %d\r\n", app->rsi_ble_per_tx.transmit_mode);
}

void ble_per_test_hopping_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<BLEPerTestApp*>(context);
    std::int32_t value = 0;
    if (!ble_per_test_setting(app, args, 0, last_index(ble_per_test_hopping_mode), kUsageHopping, &value))
        return;
    const std::uint8_t hopping = ble_per_test_hopping_mode[value].value;
    // Hopping is set in both blocks, so both directions use the same hopping mode.
    app->rsi_ble_per_tx.freq_hop_en = app->rsi_ble_per_rx.freq_hop_en = hopping;
    printf("Hopping set to %d\r\n", hopping);
}

void ble_per_test_tx_power_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<BLEPerTestApp*>(context);
    std::int32_t value = 0;
    if (!ble_per_test_setting(app, args, 1, RSI_BLE_PER_MAX_POWER, kUsageTxPower, &value)) return;
    // The guard passes everything from 1 to RSI_BLE_PER_MAX_POWER; this second check narrows that
    // to 1–10 or the maximum itself. For example, 10 passes, but 11 fails unless 11 is the
    // maximum.
    if (value > kBlePerTxPowerMax && value != RSI_BLE_PER_MAX_POWER) {
        printf("%s\r\n", kUsageTxPower);
        return;
    }
    app->rsi_ble_per_tx.tx_power = static_cast<std::uint8_t>(value);
    printf("Tx power set to %d\r\n", static_cast<int>(value));
}

}  // namespace

void ble_per_test_command(PipeSide* pipe, VornString*, void*) {
    // If the processor cannot be taken from the services, the command returns without opening a
    // shell.
    if (!wifi_test_radio_acquire()) return;
    CliRegistry* registry = cli_registry_alloc();
    CliShell* shell = cli_shell_alloc(ble_per_test_motd, nullptr, pipe, registry, nullptr);
    cli_shell_set_prompt(shell, "ble_per");
    // The shell is started before app start-up, so start-up messages appear as notifications.
    cli_shell_start(shell);
    BLEPerTestApp* app = ble_per_test_app_start(shell);
    // A tool that could not start gives the processor back at once: the services need it
    // (their health checks fail without it) while the shell stays open.
    if (!app) wifi_test_radio_release();
    // Commands are registered even with a null app, so the user gets a not-started message instead
    // of an unknown command.
    cli_registry_add_command(registry, "tx", CliCommandFlagDefault, ble_per_test_tx_command, app);
    cli_registry_add_command(registry, "rx", CliCommandFlagDefault, ble_per_test_rx_command, app);
    cli_registry_add_command(registry, "stop", CliCommandFlagDefault, ble_per_test_stop_command, app);
    cli_registry_add_command(registry, "channel", CliCommandFlagDefault, ble_per_test_channel_command, app);
    cli_registry_add_command(registry, "phy_rate", CliCommandFlagDefault, ble_per_test_phy_rate_command, app);
    cli_registry_add_command(registry, "payload_len", CliCommandFlagDefault, ble_per_test_payload_len_command,
                             app);
    cli_registry_add_command(registry, "payload_type", CliCommandFlagDefault,
                             ble_per_test_payload_type_command, app);
    cli_registry_add_command(registry, "mode", CliCommandFlagDefault, ble_per_test_mode_command, app);
    cli_registry_add_command(registry, "hopping", CliCommandFlagDefault, ble_per_test_hopping_command, app);
    cli_registry_add_command(registry, "tx_power", CliCommandFlagDefault, ble_per_test_tx_power_command, app);
    cli_shell_join(shell);
    // A failed start already freed its app and released the radio, so both are skipped here.
    if (app) ble_per_test_app_stop(app);
    cli_shell_free(shell);
    cli_registry_free(registry);
    // The radio is released after the SDK shutdown in app_stop, and only when start-up had
    // succeeded.
    if (app) wifi_test_radio_release();
}
