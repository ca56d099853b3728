/*
 * Runs a nested shell for radio calibration. wifi_calibration_command takes the radio and starts
 * the shell. calibration_app_start then brings up the Wi-Fi client interface and leaves a test
 * transmission running, and nine sub-commands are registered with the resulting CalibApp. That app
 * is null when start-up failed, in which case each sub-command only prints a hint. Transmit
 * settings live in the file-wide tx_test_info: set_mode, set_channel, set_power and set_rate
 * change it, then calibration_app_flow_transmit_tx restarts the transmitter. CalibApp.state
 * records whether a transmission runs, so calibration_app_stop stops it before deinitialising the
 * interface.
 */
#include "wifi_calibration.h"

#include <cstdio>
#include <cstdlib>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/vorn_string.h"
#include "sl_net.h"
#include "sl_si91x_radio_test.h"
#include "sl_wifi.h"
#include "wifi_rf_test/wifi_rf_test_options.h"
#include "wifi_test_common/wifi_test_radio.h"

namespace {

constexpr const char* kTag = "Calibration";
// Pause in milliseconds around each stop and start of the transmitter.
constexpr std::uint32_t kCalibSwitchMs = 200;
// Each DPD channel waits this long three times, and the last channel adds one more wait before the
// write. With six channels that is 6 × 3000 + 1000 = 19000 ms of waiting.
constexpr std::uint32_t kCalibDpdStepMs = 1000;
// Flags of the calibration write that ends DPD calibration.
constexpr std::uint32_t kCalibDpdFlags = 0x100;
// Channels that DPD calibration visits, in this order. The elements are one byte each, so sizeof
// gives the count of 6.
constexpr std::uint8_t channel_sel[] = {1, 3, 6, 8, 11, 13};

enum CalibState : std::uint8_t {
    CalibStateIdle = 0,
    CalibStateTx = 1,
};

// Boot configuration passed to wifi_test_device_configuration at start-up.
const WifiTestBootConfig calibration_configuration = {
    kWifiTestRegionWorldDomain, 8, 0x6, 0x4, 0x80000000, 0x28440000, 0, 0x80000000, 0};

// One record for the whole run of the firmware: settings survive from one use to the next.
sl_si91x_request_tx_test_info_t tx_test_info = [] {
    // Runs once during static initialisation, so these defaults apply only to the first shell.
    // After that, each value is whatever a previous set_* command or start-up left, including the
    // mode set at start-up.
    sl_si91x_request_tx_test_info_t info{};
    info.enable = 1;
    info.power = 12;
    info.rate = 139;
    info.length = 30;
    info.mode = SL_SI91X_TX_TEST_MODE_CONTINUOUS;
    info.channel = 1;
    return info;
}();

// Allocated zeroed by calibration_app_start, so fields without a default start at zero. The packet
// fields keep the last values entered, which is why arguments a command leaves out keep their
// earlier values.
struct CalibApp {
    VornString* msg;
    CliShell* shell;
    // Target used to read calibration data back after sl_calib_write.
    sl_si91x_calibration_read_t target;
    sl_si91x_calibration_read_t calib_read_pkt;
    sl_si91x_calibration_write_t calib_pkt;
    sl_si91x_freq_offset_t freq_calib_pkt;
    sl_si91x_evm_offset_t evm_offset_pkt;
    sl_si91x_evm_write_t evm_write_pkt;
    sl_si91x_get_dpd_calib_data_t dpd_calib_pkt;
    // CalibStateTx while a test transmission is believed to run; read by calibration_app_stop.
    CalibState state;
};

// Widens a status so it matches the %lx conversions used in messages.
unsigned long hex(sl_status_t status) {
    return static_cast<unsigned long>(status);
}

void calibration_motd(void*) {
    printf("\r\n+-------------------------------------+\r\n");
    printf("| Welcome to Wi-Fi calibration shell! |\r\n");
    printf("+-------------------------------------+\r\n\r\n");
    printf("Read the manual: https://docs.zorv.dev/kx9/wifi-gain-offset-calibration\r\n");
    printf("Read the manual: https://docs.zorv.dev/kx9/crystal-calibration\r\n");
    printf("Read the manual: https://docs.zorv.dev/kx9/wifi-calibration-example\r\n");
}

void calibration_notify(CalibApp* app, const char* format, sl_status_t status) {
    // Reuses app->msg as the formatting buffer, then prints through the shell's notification path.
    vorn_string_printf(app->msg, format, hex(status));
    cli_shell_notification_print(app->shell, vorn_string_get_cstr(app->msg));
}

// ---------------------------------------------------------------------------------
// Start and stop

void calibration_app_stop(CalibApp* app) {
    // Accepts null. With an app, a running transmission is stopped first, then msg and the app
    // itself are freed, so the pointer must not be used afterwards. The client interface is
    // deinitialised in both cases.
    VORN_LOG_I(kTag, "Stopping");
    if (app && app->state == CalibStateTx) {
        sl_si91x_transmit_test_stop();
        VORN_LOG_D(kTag, "Wi-Fi transmit stopped");
    }
    if (app) {
        vorn_string_free(app->msg);
        std::free(app);
    }
    sl_net_deinit(SL_NET_WIFI_CLIENT_INTERFACE);
    VORN_LOG_D(kTag, "Wi-Fi deinitialization successful");
}

CalibApp* calibration_app_start(CliShell* shell) {
    VORN_LOG_I(kTag, "Starting");
    // Each field is given its default on a zeroed block before the radio is touched, so the
    // failure paths below can pass the app to calibration_app_stop.
    auto* app = static_cast<CalibApp*>(std::calloc(1, sizeof(CalibApp)));
    app->msg = vorn_string_alloc();
    app->shell = shell;
    app->target.target = 1;
    app->calib_pkt.target = 1;
    app->calib_pkt.flags = 6;
    app->calib_pkt.xo_ctune = 80;
    app->freq_calib_pkt.frequency_offset_in_khz = 30;
    app->evm_offset_pkt.evm_offset_val = 12;
    app->evm_offset_pkt.evm_index = 1;
    app->evm_write_pkt.target = 1;
    app->evm_write_pkt.flags = 2;
    app->evm_write_pkt.evm_offset_11G_6M_24M_11N_MCS0_MCS2 = 10;
    app->dpd_calib_pkt.dpd_power_index = 127;
    app->state = CalibStateIdle;

    const sl_wifi_device_configuration_t configuration =
        wifi_test_device_configuration(calibration_configuration);
    sl_status_t status = sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &configuration, nullptr, nullptr);
    if (status != SL_STATUS_OK) {
        calibration_notify(app, "Failed to start Wi-Fi client interface: 0x%lx", status);
        vorn_delay_ms(kCalibSwitchMs);
        // On failure the app is freed and null returned, which callers treat as "radio not
        // started".
        calibration_app_stop(app);
        return nullptr;
    }
    cli_shell_notification_print(shell, "Wi-Fi initialization successful");
    VORN_LOG_D(kTag, "Wi-Fi initialization successful");

    // Forced to continuous because tx_test_info may still hold a mode from an earlier run.
    tx_test_info.mode = SL_SI91X_TX_TEST_MODE_CONTINUOUS;
    // Starts continuous mode, stops it after 200 ms, then starts CW mode. If the first start
    // fails, the check below reports it, and a failed stop returns at once. On success a CW
    // transmission is left running and tx_test_info.mode stays CW.
    status = sl_si91x_transmit_test_start(&tx_test_info);
    if (status == SL_STATUS_OK) {
        VORN_LOG_D(kTag, "Wi-Fi transmit CONTINUOUS_MODE started");
        app->state = CalibStateTx;
        vorn_delay_ms(kCalibSwitchMs);
        status = sl_si91x_transmit_test_stop();
        if (status != SL_STATUS_OK) {
            calibration_notify(app, "Transmit test stop failed: 0x%lx", status);
            calibration_app_stop(app);
            return nullptr;
        }
        VORN_LOG_D(kTag, "Wi-Fi transmit CONTINUOUS_MODE stopped");
        app->state = CalibStateIdle;
        vorn_delay_ms(kCalibSwitchMs);
        tx_test_info.mode = SL_SI91X_TX_TEST_MODE_CW;
        status = sl_si91x_transmit_test_start(&tx_test_info);
    }
    if (status != SL_STATUS_OK) {
        calibration_notify(app, "Transmit test start failed: 0x%lx", status);
        calibration_app_stop(app);
        return nullptr;
    }
    cli_shell_notification_print(shell, "Transmit test started");
    app->state = CalibStateTx;
    VORN_LOG_D(kTag, "Wi-Fi transmit started");
    return app;
}

// Stop, a short continuous burst, then the stored mode: the transmitter takes new settings.
void calibration_app_flow_transmit_tx(CalibApp* app) {
    // The requested mode is saved because the continuous burst overwrites tx_test_info.mode. It is
    // restored on every path, so a failure midway keeps the user's choice for the next attempt.
    // Each step runs only if the previous one succeeded, and the first failing status is printed.
    // state is set to CalibStateTx only on success.
    const std::uint16_t mode = tx_test_info.mode;
    sl_status_t status = sl_si91x_transmit_test_stop();
    if (status == SL_STATUS_OK) {
        vorn_delay_ms(kCalibSwitchMs);
        tx_test_info.mode = SL_SI91X_TX_TEST_MODE_CONTINUOUS;
        status = sl_si91x_transmit_test_start(&tx_test_info);
    }
    if (status == SL_STATUS_OK) {
        vorn_delay_ms(kCalibSwitchMs);
        status = sl_si91x_transmit_test_stop();
    }
    if (status == SL_STATUS_OK) {
        vorn_delay_ms(kCalibSwitchMs);
        tx_test_info.mode = mode;
        status = sl_si91x_transmit_test_start(&tx_test_info);
    }
    tx_test_info.mode = mode;
    if (status != SL_STATUS_OK) {
        printf("Transmit test start failed: 0x%lx\r\n", hex(status));
        return;
    }
    printf("Transmit test started\r\n");
    app->state = CalibStateTx;
}

sl_status_t sl_process_dpd_calibration(CalibApp* app, std::int8_t power_index) {
    // Starts by stopping the running transmission. For each channel it transmits for 1 s, stops,
    // waits 1 s and runs DPD calibration with power_index, then waits once more. After the last
    // channel it writes the result with kCalibDpdFlags. The first failing call ends the run and
    // its status is returned. On success the transmitter is left stopped and tx_test_info.channel
    // is left at 13, the last channel.
    sl_status_t status = sl_si91x_transmit_test_stop();
    if (status != SL_STATUS_OK) {
        printf("Transmit failed to stop %lx\r\n", hex(status));
        return status;
    }
    printf("Transmit command stopped\r\n");
    app->state = CalibStateIdle;
    for (std::size_t i = 0; i < sizeof channel_sel; i++) {
        tx_test_info.channel = channel_sel[i];
        status = sl_si91x_transmit_test_start(&tx_test_info);
        if (status != SL_STATUS_OK) {
            printf("Transmit failed with channel num %lx\r\n", hex(status));
            return status;
        }
        printf("Transmit command started with channel num %x\r\n", static_cast<unsigned>(channel_sel[i]));
        app->state = CalibStateTx;
        vorn_delay_ms(kCalibDpdStepMs);
        status = sl_si91x_transmit_test_stop();
        if (status != SL_STATUS_OK) {
            printf("Transmit failed to stop %lx\r\n", hex(status));
            return status;
        }
        printf("Transmit command stopped\r\n");
        app->state = CalibStateIdle;
        vorn_delay_ms(kCalibDpdStepMs);
        // Only the power index is set in the request.
        const sl_si91x_get_dpd_calib_data_t dpd{power_index};
        status = sl_si91x_dpd_calibration(&dpd);
        if (status != SL_STATUS_OK) {
            printf("rsi_calibration_dpd_failed %lx\r\n", hex(status));
            return status;
        }
        printf("calib val collect\r\n");
        // Only after the sixth channel, once every channel's data has been collected.
        if (i + 1 == sizeof channel_sel) {
            vorn_delay_ms(kCalibDpdStepMs);
            sl_si91x_calibration_write_t write{};
            write.target = 1;
            write.flags = kCalibDpdFlags;
            status = sl_si91x_calibration_write(write);
            if (status != SL_STATUS_OK) {
                printf("rsi_calib_write failed with error %lx\r\n", hex(status));
                return status;
            }
            printf("calib-write pass\r\n");
        }
        vorn_delay_ms(kCalibDpdStepMs);
    }
    return SL_STATUS_OK;
}

// ---------------------------------------------------------------------------------
// Sub-commands

bool calibration_started(CalibApp* app) {
    // Guards every sub-command, because a failed start-up registers them all with a null app.
    if (app) return true;
    printf("The radio did not start: leave with exit and run wifi_calibration again\r\n");
    return false;
}

// The arguments' text, read number by number.
const char* calibration_args(VornString* args) {
    return vorn_string_get_cstr(args);
}

template <typename T>
bool calibration_read(const char** cursor, std::int64_t min, std::int64_t max, T* out) {
    std::int64_t value = 0;
    if (!wifi_test_read_number(cursor, min, max, &value)) return false;
    *out = static_cast<T>(value);
    return true;
}

bool calibration_read_s8(const char** cursor, std::int8_t* out) {
    // Accepts -128 to 127.
    return calibration_read(cursor, INT8_MIN, INT8_MAX, out);
}

void sl_freq_offset_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<CalibApp*>(context);
    if (!calibration_started(app)) return;
    const char* cursor = calibration_args(args);
    // Stored straight into the app's packet, which is then sent.
    if (!calibration_read(&cursor, INT32_MIN, INT32_MAX, &app->freq_calib_pkt.frequency_offset_in_khz)) {
        printf("sl_freq_offset <freq_offset_in_KHz>\r\n");
        return;
    }
    const sl_status_t status = sl_si91x_frequency_offset(&app->freq_calib_pkt);
    if (status != SL_STATUS_OK) {
        printf("Frequency offset correction failed: 0x%lx\r\n", hex(status));
    } else {
        printf("Frequency offset correction successful\r\n");
    }
}

void sl_calib_write_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<CalibApp*>(context);
    if (!calibration_started(app)) return;
    const char* cursor = calibration_args(args);
    sl_si91x_calibration_write_t& pkt = app->calib_pkt;
    // The first five arguments are required and read in order into the stored packet.
    bool ok = calibration_read(&cursor, 0, UINT8_MAX, &pkt.target) &&
              calibration_read(&cursor, 0, UINT32_MAX, &pkt.flags) &&
              calibration_read_s8(&cursor, &pkt.gain_offset[0]) &&
              calibration_read_s8(&cursor, &pkt.gain_offset[1]) &&
              calibration_read_s8(&cursor, &pkt.gain_offset[2]);
    if (ok) {
        while (*cursor == ' ' || *cursor == '\t') cursor++;
        if (*cursor != '\0')
            ok = calibration_read_s8(&cursor, &pkt.xo_ctune) &&
                 calibration_read_s8(&cursor, &pkt.gain_offset_ch14);
    }
    if (!ok) {
        printf(
            "sl_calib_write <target> <flags> <gain_offset_low> <gain_offset_mid> <gain_offset_high> "
            "<xo_ctune> "
            "<gain_offset_ch14>\r\n");
        return;
    }
    sl_status_t status = sl_si91x_calibration_write(pkt);
    if (status != SL_STATUS_OK) {
        printf("Calibration data write failed: 0x%lx\r\n", hex(status));
        return;
    }
    printf("Calibration data write successful\r\n");
    // The read-back uses the target just written, so what is printed is what that target now
    // holds.
    app->target.target = pkt.target;
    status = sl_si91x_calibration_read(app->target, &app->calib_read_pkt);
    if (status != SL_STATUS_OK) {
        printf("Calibration data read failed: 0x%lx\r\n", hex(status));
        return;
    }
    const sl_si91x_calibration_read_t& read = app->calib_read_pkt;
    printf("Calibration data read successful\r\n");
    printf(
        "target %d, gain_offset_low:%d, gain_offset_2:%d, "
        "gain_offset_3:%d,xo_tune:%d,gain_offset_ch14:%d\r\n",
        read.target, read.gain_offset[0], read.gain_offset[1], read.gain_offset[2], read.xo_ctune,
        read.gain_offset_ch14);
}

void sl_evm_offset_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<CalibApp*>(context);
    if (!calibration_started(app)) return;
    const char* cursor = calibration_args(args);
    if (!calibration_read(&cursor, 0, UINT8_MAX, &app->evm_offset_pkt.evm_index) ||
        !calibration_read_s8(&cursor, &app->evm_offset_pkt.evm_offset_val)) {
        printf("sl_evm_offset <index> <evm_offset>\r\n");
        return;
    }
    // The EVM offset is applied with the transmitter stopped, then transmission restarts with the
    // current tx_test_info.
    sl_status_t status = sl_si91x_transmit_test_stop();
    if (status != SL_STATUS_OK) {
        printf("Transmit test stop failed: 0x%lx\r\n", hex(status));
        return;
    }
    printf("Transmit test stopped\r\n");
    app->state = CalibStateIdle;
    status = sl_si91x_evm_offset(&app->evm_offset_pkt);
    if (status != SL_STATUS_OK) {
        printf("EVM offset correction failed: 0x%lx\r\n", hex(status));
        return;
    }
    printf("EVM offset correction successful\r\n");
    status = sl_si91x_transmit_test_start(&tx_test_info);
    if (status != SL_STATUS_OK) {
        printf("Transmit test start failed: 0x%lx\r\n", hex(status));
        return;
    }
    printf("Transmit test started\r\n");
    app->state = CalibStateTx;
}

void sl_evm_write_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<CalibApp*>(context);
    if (!calibration_started(app)) return;
    const char* cursor = calibration_args(args);
    sl_si91x_evm_write_t& pkt = app->evm_write_pkt;
    // In the order of the usage line: 11B, 36M-54M, 6M-24M, MCS0, MCS7.
    const bool ok = calibration_read(&cursor, 0, UINT8_MAX, &pkt.target) &&
                    calibration_read(&cursor, 0, UINT32_MAX, &pkt.flags) &&
                    calibration_read(&cursor, 0, UINT8_MAX, &pkt.evm_offset_11B) &&
                    calibration_read(&cursor, 0, UINT8_MAX, &pkt.evm_offset_11G_36M_54M_11N_MCS3_MCS7) &&
                    calibration_read(&cursor, 0, UINT8_MAX, &pkt.evm_offset_11G_6M_24M_11N_MCS0_MCS2) &&
                    calibration_read(&cursor, 0, UINT8_MAX, &pkt.evm_offset_11N_MCS0) &&
                    calibration_read(&cursor, 0, UINT8_MAX, &pkt.evm_offset_11N_MCS7);
    if (!ok) {
        printf(
            "sl_evm_write <target> <flags> <evm_offset_11B> <evm_offset_11G_36M_54M_11N_MCS3_MCS7> "
            "<evm_offset_11G_6M_24M_11N_MCS0_MCS2> <evm_offset_11N_MCS0>,<evm_offset_11N_MCS7>\r\n");
        return;
    }
    const sl_status_t status = sl_si91x_evm_write(&pkt);
    if (status != SL_STATUS_OK) {
        printf("EVM offset correction failed: 0x%lx\r\n", hex(status));
    } else {
        printf("EVM offset correction successful\r\n");
    }
}

void sl_process_dpd_calibration_command(PipeSide*, VornString*, void* context) {
    auto* app = static_cast<CalibApp*>(context);
    if (!calibration_started(app)) return;
    // The power index is always the 127 set at start-up, since nothing in this file changes
    // dpd_calib_pkt afterwards.
    const sl_status_t status = sl_process_dpd_calibration(app, app->dpd_calib_pkt.dpd_power_index);
    if (status != SL_STATUS_OK) {
        printf("DPD calibration failed: 0x%lx\r\n", hex(status));
    } else {
        printf("DPD calibration successful\r\n");
    }
}

void set_mode_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<CalibApp*>(context);
    if (!calibration_started(app)) return;
    const char* cursor = calibration_args(args);
    // Parsed straight into the shared settings. Any 16-bit value is taken, and the transmitter is
    // restarted to apply it.
    if (!calibration_read(&cursor, 0, UINT16_MAX, &tx_test_info.mode)) {
        printf("set_mode <index> %d-Burst, %d-Continuos, %d-CW, %d-CW-2,5, %d-CW+5\r\n", 0, 1, 2, 3, 4);
        return;
    }
    calibration_app_flow_transmit_tx(app);
}

void set_channel_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<CalibApp*>(context);
    if (!calibration_started(app)) return;
    const char* cursor = calibration_args(args);
    std::uint16_t channel = 0;
    if (!calibration_read(&cursor, 0, UINT16_MAX, &channel)) {
        printf("set_channel <channel> 1-13, 1-2412Mhz, 6-2437Mhz, 13-2472Mhz\r\n");
        return;
    }
    // The range is checked after parsing: 0 and 14 parse but are refused, and the settings stay
    // untouched.
    if (channel < 1 || channel > 13) {
        printf("Invalid channel number\r\n");
        return;
    }
    tx_test_info.channel = channel;
    calibration_app_flow_transmit_tx(app);
}

void set_power_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<CalibApp*>(context);
    if (!calibration_started(app)) return;
    const char* cursor = calibration_args(args);
    std::uint16_t power = 0;
    if (!calibration_read(&cursor, 0, UINT16_MAX, &power)) {
        printf("set_power <power>  default=%d, 2-18dBm, 127-max power\r\n", tx_test_info.power);
        return;
    }
    // For example, 1 and 19 are refused, while 2 through 18 and the SDK's maximum-power value are
    // accepted.
    if (!((power >= 2 && power <= 18) || power == SL_SI91X_TX_TEST_MAX_POWER)) {
        printf("Invalid power value\r\n");
        return;
    }
    tx_test_info.power = power;
    calibration_app_flow_transmit_tx(app);
}

void set_rate_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<CalibApp*>(context);
    if (!calibration_started(app)) return;
    std::uint16_t rate = 0;
    // The rate comes from the first kWifiRfTestCalibRateCount entries of
    // wifi_rf_test_rate_options. When the read fails, nothing more is done here.
    if (!wifi_rf_test_option_read(args, wifi_rf_test_rate_options, kWifiRfTestCalibRateCount, &rate)) return;
    tx_test_info.rate = rate;
    calibration_app_flow_transmit_tx(app);
    printf("Rate set\r\n");
}

}  // namespace

void wifi_calibration_command(PipeSide* pipe, VornString*, void*) {
    // Returns without a shell when the radio cannot be taken.
    if (!wifi_test_radio_acquire()) return;
    CliRegistry* registry = cli_registry_alloc();
    CliShell* shell = cli_shell_alloc(calibration_motd, nullptr, pipe, registry, nullptr);
    cli_shell_set_prompt(shell, "wifi_calibration");
    // The shell is started before calibration_app_start so that start-up can print notifications
    // through it.
    cli_shell_start(shell);
    // May be null. It is registered anyway, and each sub-command checks it.
    CalibApp* app = calibration_app_start(shell);
    cli_registry_add_command(registry, "sl_freq_offset", CliCommandFlagDefault, sl_freq_offset_command, app);
    cli_registry_add_command(registry, "sl_calib_write", CliCommandFlagDefault, sl_calib_write_command, app);
    cli_registry_add_command(registry, "sl_evm_offset", CliCommandFlagDefault, sl_evm_offset_command, app);
    cli_registry_add_command(registry, "sl_evm_write", CliCommandFlagDefault, sl_evm_write_command, app);
    cli_registry_add_command(registry, "sl_process_dpd_calibration", CliCommandFlagDefault,
                             sl_process_dpd_calibration_command, app);
    cli_registry_add_command(registry, "set_mode", CliCommandFlagDefault, set_mode_command, app);
    cli_registry_add_command(registry, "set_channel", CliCommandFlagDefault, set_channel_command, app);
    cli_registry_add_command(registry, "set_power", CliCommandFlagDefault, set_power_command, app);
    cli_registry_add_command(registry, "set_rate", CliCommandFlagDefault, set_rate_command, app);
    // Blocks until the user leaves. Only then are the app, shell and registry freed and the radio
    // released.
    cli_shell_join(shell);
    // A start-up that failed has shut the processor down already.
    calibration_app_stop(app);
    cli_shell_free(shell);
    cli_registry_free(registry);
    wifi_test_radio_release();
}
