/*
 * Runs a nested shell whose commands drive the processor's radio test firmware. While idle, the
 * set_ commands collect power, channel, mode and rate into one transmit request, which tx_start
 * and tx_stop then run. rx starts a statistics report instead. A single WifiRfTestApp holds the
 * settings, a three-value state that decides which commands are allowed, and the counters of a
 * receive run. During reception the SDK calls the statistics handler, which writes each report
 * into a shared string under a mutex; a printer thread started by rx polls that string, prints it
 * as a shell notification and stops the report after the last one.
 */
#include "wifi_rf_test_shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli_args.h"
#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/thread.h"
#include "core/vorn_string.h"
#include "sl_net.h"
#include "sl_si91x_radio_test.h"
#include "sl_wifi.h"
#include "wifi_rf_test_options.h"
#include "wifi_test_common/wifi_test_radio.h"

namespace {

constexpr const char* kTag = "WifiRfTestApp";
// Reports per rx run when no count is given. rx without an argument also restores this value.
constexpr std::uint16_t kWifiRfTestReportsDefault = 10;
// Pause in app_stop after exit is set, so the printer can see the flag before the report is
// stopped under it.
constexpr std::uint32_t kWifiRfTestStopWaitMs = 100;
// How long a non-burst tx_start transmits continuously before the chosen mode is started.
constexpr std::uint32_t kWifiRfTestModeSwitchMs = 200;
// The printer sleeps between looks: a bare yield would never let a report's time pass.
constexpr std::uint32_t kWifiRfTestPrinterPollMs = 10;
constexpr std::uint32_t kWifiRfTestPrinterStack = 2048;
// Highest power set_power accepts, apart from SL_SI91X_TX_TEST_MAX_POWER itself.
constexpr std::uint16_t kWifiRfTestPowerMax = 18;

// The set_ commands work only in Idle. Receive and Transmit tell app_stop what must be stopped.
enum WifiTestState : std::uint8_t {
    WifiTestStateIdle = 0,
    WifiTestStateReceive = 1,
    WifiTestStateTransmit = 2,
};

// Boot settings handed to wifi_test_device_configuration, in the field order of
// WifiTestBootConfig.
const WifiTestBootConfig wifi_rf_test_configuration = {
    kWifiTestRegionWorldDomain, 8, 0x81, 0x80000004, 0x80000000, 0x20000000, 0x40000000, 0x80000000, 1};

// Transmit request each new app starts from: maximum power, burst mode, channel 1. The set_
// commands edit the app's copy, never this constant.
constexpr sl_si91x_request_tx_test_info_t tx_test_info_default = [] {
    sl_si91x_request_tx_test_info_t info{};
    info.enable = 1;
    info.power = SL_SI91X_TX_TEST_MAX_POWER;
    info.rate = 139;
    info.length = 100;
    info.mode = SL_SI91X_TX_TEST_MODE_BURST;
    info.channel = 1;
    return info;
}();

// One per wifi_rf_test session, zeroed by calloc. The shell commands, the SDK's statistics handler
// and the printer thread all share it.
struct WifiRfTestApp {
    VornString* msg;
    CliShell* shell;
    WifiTestState state;
    // Sums of the per-report pass and fail percentages. After the last report they are divided by
    // the report count and then reset to 0.
    float pass_avg;
    float fail_avg;
    // Wider than a byte: a run may ask for up to 65535 reports.
    std::uint32_t stats_count;
    // Set by app_stop and by tx_start to make the printer leave its loop early.
    volatile bool exit;
    // Holds SL_STATUS_IN_PROGRESS from rx until a counted report or a failure arrives. The handler
    // then stores the failure status, or SL_STATUS_OK after each report.
    volatile sl_status_t callback_status;
    // Wide enough for a whole run's counts.
    std::uint32_t total_crc_pass;
    std::uint32_t total_crc_fail;
    // Reports a run prints, from 1 to 65535, set by rx.
    std::uint16_t max_receive_stats_count;
    // Settings for the next transmission; rx also listens on its channel.
    sl_si91x_request_tx_test_info_t tx_test_info;
    // True while msg holds text the printer has not taken yet.
    volatile bool msg_send;
    // Printer of the current or last rx run; null when none is allocated.
    VornThread* thread;
    // Guards `msg` and `msg_send` between the statistics handler and the printer.
    VornMutex* msg_lock;
};

void wifi_rf_test_motd(void*) {
    printf("\r\n+---------------------------------+\r\n");
    printf("| Welcome to Wi-Fi RF test shell! |\r\n");
    printf("+---------------------------------+\r\n\r\n");
    printf("Read the manual: https://docs.zorv.dev/kx9/wifi-rf-test-example\r\n");
}

// Formats one status number into a fixed buffer, so longer text is cut to 95 characters.
void wifi_rf_test_notify(WifiRfTestApp* app, const char* format, unsigned long status) {
    char text[96];
    std::snprintf(text, sizeof text, format, status);
    cli_shell_notification_print(app->shell, text);
}

// ---------------------------------------------------------------------------------
// Statistics: the SDK's event thread composes, the printer prints.

sl_status_t wifi_rf_test_stats_receive_handler(sl_wifi_event_t event, void* data, std::uint32_t data_length,
                                               void* context) {
    auto* app = static_cast<WifiRfTestApp*>(context);
    // A failure event carries its status in the payload when there is room for it; otherwise
    // SL_STATUS_FAIL is stored. Either way callback_status no longer reads SL_STATUS_IN_PROGRESS.
    if (event & SL_WIFI_EVENT_FAIL_INDICATION) {
        sl_status_t status = SL_STATUS_FAIL;
        if (data && data_length >= sizeof status) std::memcpy(&status, data, sizeof status);
        app->callback_status = status;
        return 1;
    }
    // Any other event, and any payload too short for a report, is ignored.
    if (event != SL_WIFI_STATS_ASYNC_EVENT || !data || data_length < sizeof(sl_wifi_async_stats_response_t))
        return 0;
    // The first report of each run is dropped. It only moves the counter from 0 to 1, so the
    // printed reports are numbered from 1.
    if (app->stats_count == 0) {
        app->stats_count = 1;
        return 0;
    }
    sl_wifi_async_stats_response_t report;
    std::memcpy(&report, data, sizeof report);
    const std::uint32_t pass = report.crc_pass;
    const std::uint32_t fail = report.crc_fail;

    vorn_check(vorn_mutex_acquire(app->msg_lock, VornWaitForever) == VornStatusOk);
    // A report the printer has not taken yet stays: the new one follows it.
    if (!app->msg_send) vorn_string_printf(app->msg, "%s", "");
    // A blank line separates a new report from one still waiting; a freshly emptied string gets no
    // separator.
    if (!vorn_string_empty(app->msg)) vorn_string_cat_printf(app->msg, "\r\n");
    vorn_string_cat_printf(app->msg, "WIFI STATS Recieved packet# %d\r\n",
                           static_cast<int>(app->stats_count));
    vorn_string_cat_printf(app->msg, "Rx Stats\r\ncrc_fail_cnt: %d\r\ncrc_pass_cnt: %d\r\nrssi: -%d",
                           static_cast<int>(fail), static_cast<int>(pass), static_cast<int>(report.cal_rssi));
    // A report with no frames at all has no percentage to add.
    if (pass + fail > 0) {
        // Example: a report with 90 passes and 10 failures adds 90.0 and 10.0. Ten such reports
        // average to 90.000000 and 10.000000.
        app->pass_avg += static_cast<float>(pass) * 100.0f / static_cast<float>(pass + fail);
        app->fail_avg += static_cast<float>(fail) * 100.0f / static_cast<float>(pass + fail);
    }
    app->total_crc_pass += pass;
    app->total_crc_fail += fail;
    // The last report of the run also carries the averages and totals. The averages are divided by
    // the configured count even when some reports had no frames.
    if (app->stats_count == app->max_receive_stats_count) {
        vorn_string_cat_printf(app->msg,
                               "\r\nCRC Average pass%% = %.6f,         CRC Average fail%% = %.6f\r\n",
                               static_cast<double>(app->pass_avg) / app->max_receive_stats_count,
                               static_cast<double>(app->fail_avg) / app->max_receive_stats_count);
        vorn_string_cat_printf(app->msg, "Total : total_crc_pass %lu, total_crc_fail %lu",
                               static_cast<unsigned long>(app->total_crc_pass),
                               static_cast<unsigned long>(app->total_crc_fail));
        app->pass_avg = 0;
        app->fail_avg = 0;
    }
    app->msg_send = true;
    vorn_check(vorn_mutex_release(app->msg_lock) == VornStatusOk);
    // This update happens outside the lock. After report N the counter reads N+1, which for the
    // last report is the value the printer waits for.
    app->stats_count++;
    app->callback_status = SL_STATUS_OK;
    return 0;
}

void wifi_rf_test_print_pending(WifiRfTestApp* app) {
    // The first check is made without the lock, so an idle poll takes no mutex. The text is copied
    // under the lock and printed only after the lock is released, so the handler never waits on
    // the shell.
    if (!app->msg_send) return;
    VornString* text = vorn_string_alloc();
    vorn_check(vorn_mutex_acquire(app->msg_lock, VornWaitForever) == VornStatusOk);
    vorn_string_set(text, app->msg);
    app->msg_send = false;
    vorn_check(vorn_mutex_release(app->msg_lock) == VornStatusOk);
    cli_shell_notification_print(app->shell, vorn_string_get_cstr(text));
    vorn_string_free(text);
}

std::int32_t wifi_rf_test_app_thread_callback(void* context) {
    auto* app = static_cast<WifiRfTestApp*>(context);
    // Computed in 32 bits: with 65535 reports the counter has to reach 65536. With the default of
    // 10 it is 11.
    const std::uint32_t last = std::uint32_t{app->max_receive_stats_count} + 1;
    while (app->stats_count <= last && !app->exit) {
        wifi_rf_test_print_pending(app);
        vorn_delay_ms(kWifiRfTestPrinterPollMs);
        // The run finishes once the last report is counted and is no longer marked in progress.
        // The final pending text is printed before the report is stopped.
        if (app->stats_count == last && app->callback_status != SL_STATUS_IN_PROGRESS) {
            wifi_rf_test_print_pending(app);
            // Without a shell of its own this thread's output goes to the log port.
            printf("Stop Statistics Report\r\n");
            sl_wifi_stop_statistic_report(SL_WIFI_CLIENT_INTERFACE);
            printf("Start Statistic Report Success\r\n");
            app->state = WifiTestStateIdle;
            break;
        }
    }
    // Cleared however the loop ends, so the next run starts from 0 and again drops its first
    // report.
    app->stats_count = 0;
    app->callback_status = SL_STATUS_OK;
    app->total_crc_pass = 0;
    app->total_crc_fail = 0;
    app->pass_avg = 0;
    app->fail_avg = 0;
    return 0;
}

void wifi_rf_test_thread_state_callback(VornThread*, VornThreadState state, void*) {
    if (state == VornThreadStateStopped) VORN_LOG_I(kTag, "Stop");
}

// The previous run's printer is joined before a new one starts or the context goes.
void wifi_rf_test_join_printer(WifiRfTestApp* app) {
    // Does nothing when no printer exists. Otherwise it blocks until the printer returns, which
    // happens once the run completes or exit is set.
    if (!app->thread) return;
    vorn_thread_join(app->thread);
    vorn_thread_free(app->thread);
    app->thread = nullptr;
}

// ---------------------------------------------------------------------------------
// Start and stop

void wifi_rf_test_app_free(WifiRfTestApp* app) {
    // Releases only what app_start allocated; the network stack must already be shut down.
    vorn_mutex_free(app->msg_lock);
    vorn_string_free(app->msg);
    std::free(app);
}

WifiRfTestApp* wifi_rf_test_app_start(CliShell* shell) {
    VORN_LOG_I(kTag, "Starting");
    // calloc leaves exit false, thread null and every counter at 0, and the rx and printer logic
    // start from those values.
    auto* app = static_cast<WifiRfTestApp*>(std::calloc(1, sizeof(WifiRfTestApp)));
    app->msg = vorn_string_alloc();
    app->msg_lock = vorn_mutex_alloc(VornMutexTypeNormal);
    app->shell = shell;
    app->state = WifiTestStateIdle;
    app->max_receive_stats_count = kWifiRfTestReportsDefault;
    app->tx_test_info = tx_test_info_default;

    // The two SDK calls that follow depend on this init, and any failure after it unwinds it.
    const sl_wifi_device_configuration_t configuration =
        wifi_test_device_configuration(wifi_rf_test_configuration);
    sl_status_t status = sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &configuration, nullptr, nullptr);
    if (status != SL_STATUS_OK) {
        wifi_rf_test_notify(app, "\x1b[31mFailed to start Wi-Fi client interface: 0x%lx\x1b[0m", status);
        wifi_rf_test_app_free(app);
        return nullptr;
    }
    cli_shell_notification_print(shell, "Wi-Fi initialization successful");
    // The app becomes the callback's context, so it must outlive the network stack; app_stop keeps
    // that order.
    status = sli_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, wifi_rf_test_stats_receive_handler, app);
    if (status != SL_STATUS_OK) {
        wifi_rf_test_notify(app, "\x1b[31mFailed to set stats callback: 0x%lx\x1b[0m", status);
    } else {
        status = sl_wifi_set_antenna(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, SL_WIFI_ANTENNA_INTERNAL);
        if (status != SL_STATUS_OK)
            wifi_rf_test_notify(app, "\x1b[31mFailed to start set Antenna: 0x%lx\x1b[0m", status);
    }
    if (status != SL_STATUS_OK) {
        // Shut down before the context goes: the processor forgets the callback with it.
        sl_net_deinit(SL_NET_WIFI_CLIENT_INTERFACE);
        wifi_rf_test_app_free(app);
        return nullptr;
    }
    cli_shell_notification_print(shell, "start_app: 1");
    return app;
}

void wifi_rf_test_app_stop(WifiRfTestApp* app) {
    VORN_LOG_I(kTag, "Stopping");
    // exit is set first, followed by a short wait, so the printer leaves before its report is
    // stopped. Transmission is stopped in both active states.
    app->exit = true;
    vorn_delay_ms(kWifiRfTestStopWaitMs);
    if (app->state == WifiTestStateReceive) sl_wifi_stop_statistic_report(SL_WIFI_CLIENT_INTERFACE);
    if (app->state == WifiTestStateReceive || app->state == WifiTestStateTransmit)
        sl_si91x_transmit_test_stop();
    // The printer is joined before deinit and free, because it reads the app and calls the SDK.
    wifi_rf_test_join_printer(app);
    // Shut down before the context goes: the processor forgets the callback with it.
    sl_net_deinit(SL_NET_WIFI_CLIENT_INTERFACE);
    wifi_rf_test_app_free(app);
}

// ---------------------------------------------------------------------------------
// Sub-commands

bool wifi_rf_test_started(WifiRfTestApp* app) {
    // The app is null when app_start failed. The shell still runs with every command registered,
    // and each command checks here first.
    if (app) return true;
    printf("\x1b[31mThe radio did not start: leave with exit and run wifi_rf_test again\r\n\x1b[0m");
    return false;
}

bool wifi_rf_test_state_is(WifiRfTestApp* app, WifiTestState expected) {
    if (app->state == expected) return true;
    // The states print as their numbers: 0 idle, 1 receive, 2 transmit.
    printf("\x1b[31minvalid state %d; expected to be in state %d\r\n\x1b[0m", app->state, expected);
    return false;
}

// Checks the state, reads one integer and bounds it. Callers pass 1 to 14 for the channel and 2 to
// SL_SI91X_TX_TEST_MAX_POWER for the power.
bool wifi_rf_test_generic_command_guard(WifiRfTestApp* app, VornString* args, WifiTestState expected,
                                        std::int32_t min, std::int32_t max, std::uint8_t* value) {
    if (!wifi_rf_test_state_is(app, expected)) return false;
    std::int32_t number = 0;
    if (!args_read_int_and_trim(args, &number)) {
        printf("\x1b[31mexpected numeric argument\r\n\x1b[0m");
        return false;
    }
    if (number < min || number > max) {
        printf("\x1b[31margument out of bounds; expected >= %d, <= %d\r\n\x1b[0m", static_cast<int>(min),
               static_cast<int>(max));
        return false;
    }
    *value = static_cast<std::uint8_t>(number);
    return true;
}

bool wifi_rf_test_generic_enum_arg_command_guard(WifiRfTestApp* app, VornString* args, WifiTestState expected,
                                                 const WifiRfTestOption* table, std::uint16_t* value) {
    if (!wifi_rf_test_state_is(app, expected)) return false;
    // A count of 0 searches the whole table, aliases included.
    return wifi_rf_test_option_read(args, table, 0, value);
}

// Shared by tx_stop and rx. The state returns to Idle even when the stop fails.
void wifi_rf_test_tx_stop_quietly(WifiRfTestApp* app) {
    const sl_status_t status = sl_si91x_transmit_test_stop();
    if (status != SL_STATUS_OK) {
        printf("\x1b[31mTransmit test stop failed 0x%lX\r\n\x1b[0m", static_cast<unsigned long>(status));
        // On this command's own output: the shell prints no notification while a command runs.
        if (!vorn_string_empty(app->msg)) printf("%s\r\n", vorn_string_get_cstr(app->msg));
    } else {
        printf("Transmit test stop Success\r\n");
    }
    app->state = WifiTestStateIdle;
}

void wifi_rf_test_rx_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<WifiRfTestApp*>(context);
    if (!wifi_rf_test_started(app)) return;
    // rx while transmitting only stops the transmission; a second rx is needed to start receiving.
    if (app->state == WifiTestStateTransmit) {
        wifi_rf_test_tx_stop_quietly(app);
        return;
    }
    if (app->state == WifiTestStateReceive) {
        printf("Receive test already enabled\r\n");
        return;
    }
    // The state is set before parsing, so the set_ commands are refused during the run. It is
    // reverted below if nothing starts.
    app->state = WifiTestStateReceive;
    bool start = true;
    if (!vorn_string_empty(args)) {
        std::int32_t count = 0;
        // A run of no reports would never end.
        if (!args_read_int_and_trim(args, &count) || count < 1 || count > UINT16_MAX) {
            printf("\x1b[31minvalid argument\r\n\x1b[0m");
            start = false;
        } else {
            app->max_receive_stats_count = static_cast<std::uint16_t>(count);
        }
    } else {
        // Without an argument each run goes back to the default rather than keeping the previous
        // count.
        app->max_receive_stats_count = kWifiRfTestReportsDefault;
    }
    if (start) {
        // A finished run's printer may still be allocated; it is released here before a new one
        // takes its place.
        wifi_rf_test_join_printer(app);
        const sl_status_t status =
            sl_wifi_start_statistic_report(SL_WIFI_CLIENT_INTERFACE, app->tx_test_info.channel);
        // Only SL_STATUS_IN_PROGRESS counts as started; the reports then arrive through the
        // handler.
        if (status == SL_STATUS_IN_PROGRESS) {
            app->callback_status = SL_STATUS_IN_PROGRESS;
            printf("Receive Statistics...\r\n");
            app->thread = vorn_thread_alloc_ex("WifiRfTestShowStatus", kWifiRfTestPrinterStack,
                                               wifi_rf_test_app_thread_callback, app);
            vorn_thread_set_state_callback(app->thread, wifi_rf_test_thread_state_callback, app);
            vorn_thread_start(app->thread);
        } else {
            printf("\x1b[31mStatistics report start failed 0x%lX\r\n\x1b[0m",
                   static_cast<unsigned long>(status));
            start = false;
        }
    }
    // Nothing receives: the settings stay open.
    if (!start) app->state = WifiTestStateIdle;
    printf(
        "NOTE: Receive stats testing should be done in a controlled environment (RF shield box or chamber).");
}

void wifi_rf_test_tx_start_command(PipeSide*, VornString*, void* context) {
    auto* app = static_cast<WifiRfTestApp*>(context);
    if (!wifi_rf_test_started(app)) return;
    // When switching from reception, this stops the report, makes the printer leave at once and
    // waits for it. It then clears exit so later runs are not cut short.
    if (app->state == WifiTestStateReceive) {
        sl_wifi_stop_statistic_report(SL_WIFI_CLIENT_INTERFACE);
        app->exit = true;
        wifi_rf_test_join_printer(app);
        app->exit = false;
        app->state = WifiTestStateIdle;
    }
    app->state = WifiTestStateTransmit;
    sl_si91x_request_tx_test_info_t& info = app->tx_test_info;
    // Any mode but burst is preceded by 200 ms of continuous transmission, which is stopped before
    // the chosen mode starts with the same settings.
    if (info.mode != SL_SI91X_TX_TEST_MODE_BURST) {
        const std::uint16_t mode = info.mode;
        info.mode = SL_SI91X_TX_TEST_MODE_CONTINUOUS;
        sl_status_t status = sl_si91x_transmit_test_start(&info);
        if (status != SL_STATUS_OK) {
            printf("\x1b[31mTransmit test start failed 0x%lX\r\n\x1b[0m", static_cast<unsigned long>(status));
            // The chosen mode is restored on every path, so the stored settings keep the user's
            // mode.
            info.mode = mode;
            return;
        }
        vorn_delay_ms(kWifiRfTestModeSwitchMs);
        status = sl_si91x_transmit_test_stop();
        info.mode = mode;
        if (status != SL_STATUS_OK) {
            printf("\x1b[31mTransmit failed to stop %lx\r\n\x1b[0m", static_cast<unsigned long>(status));
            return;
        }
    }
    const sl_status_t status = sl_si91x_transmit_test_start(&info);
    if (status != SL_STATUS_OK) {
        printf("\x1b[31mTransmit test start failed 0x%lX\r\n\x1b[0m", static_cast<unsigned long>(status));
    } else {
        printf("Transmit test start Success\r\n");
    }
}

void wifi_rf_test_tx_stop_command(PipeSide*, VornString*, void* context) {
    auto* app = static_cast<WifiRfTestApp*>(context);
    if (!wifi_rf_test_started(app)) return;
    if (app->state != WifiTestStateTransmit) {
        printf("Transmit test not started\r\n");
        return;
    }
    wifi_rf_test_tx_stop_quietly(app);
}

void wifi_rf_test_set_power_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<WifiRfTestApp*>(context);
    if (!wifi_rf_test_started(app)) return;
    std::uint8_t power = 0;
    // The guard accepts 2 to SL_SI91X_TX_TEST_MAX_POWER. The check below then refuses values from
    // 19 up to just below that maximum, leaving 2 to 18 or the maximum itself.
    if (!wifi_rf_test_generic_command_guard(app, args, WifiTestStateIdle, 2, SL_SI91X_TX_TEST_MAX_POWER,
                                            &power))
        return;
    if (power > kWifiRfTestPowerMax && power != SL_SI91X_TX_TEST_MAX_POWER) {
        printf("\x1b[31margument out of bounds; expected >= 2, <= 18, or 127\r\n\x1b[0m");
        return;
    }
    printf("Power set to %d\r\n", power);
    app->tx_test_info.power = power;
}

void wifi_rf_test_set_channel_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<WifiRfTestApp*>(context);
    if (!wifi_rf_test_started(app)) return;
    std::uint8_t channel = 0;
    if (!wifi_rf_test_generic_command_guard(app, args, WifiTestStateIdle, 1, 14, &channel)) return;
    app->tx_test_info.channel = channel;
    // Centre frequency is 2407 + 5 × channel; channel 6 gives 2437 MHz.
    printf("Channel set: %zu MHz\r\n", static_cast<std::size_t>(2407 + 5 * channel));
}

void wifi_rf_test_set_mode_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<WifiRfTestApp*>(context);
    if (!wifi_rf_test_started(app)) return;
    std::uint16_t mode = 0;
    if (!wifi_rf_test_generic_enum_arg_command_guard(app, args, WifiTestStateIdle, wifi_rf_test_mode_options,
                                                     &mode))
        return;
    app->tx_test_info.mode = mode;
    printf("Mode set\r\n");
}

void wifi_rf_test_set_rate_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<WifiRfTestApp*>(context);
    if (!wifi_rf_test_started(app)) return;
    std::uint16_t rate = 0;
    if (!wifi_rf_test_generic_enum_arg_command_guard(app, args, WifiTestStateIdle, wifi_rf_test_rate_options,
                                                     &rate))
        return;
    app->tx_test_info.rate = rate;
    printf("Rate set\r\n");
}

}  // namespace

void wifi_rf_test_command(PipeSide* pipe, VornString*, void*) {
    // Nothing is set up unless the radio can be taken from both BLE and the Wi-Fi service.
    if (!wifi_test_radio_acquire()) return;
    CliRegistry* registry = cli_registry_alloc();
    CliShell* shell = cli_shell_alloc(wifi_rf_test_motd, nullptr, pipe, registry, nullptr);
    cli_shell_set_prompt(shell, "wifi_rf_test");
    cli_shell_start(shell);
    // The app may be null. The commands are registered anyway and report that the radio did not
    // start.
    WifiRfTestApp* app = wifi_rf_test_app_start(shell);
    cli_registry_add_command(registry, "rx", CliCommandFlagDefault, wifi_rf_test_rx_command, app);
    cli_registry_add_command(registry, "tx_start", CliCommandFlagDefault, wifi_rf_test_tx_start_command, app);
    cli_registry_add_command(registry, "tx_stop", CliCommandFlagDefault, wifi_rf_test_tx_stop_command, app);
    cli_registry_add_command(registry, "set_power", CliCommandFlagDefault, wifi_rf_test_set_power_command,
                             app);
    cli_registry_add_command(registry, "set_channel", CliCommandFlagDefault, wifi_rf_test_set_channel_command,
                             app);
    cli_registry_add_command(registry, "set_mode", CliCommandFlagDefault, wifi_rf_test_set_mode_command, app);
    cli_registry_add_command(registry, "set_rate", CliCommandFlagDefault, wifi_rf_test_set_rate_command, app);
    // Blocks until the user leaves the nested shell.
    cli_shell_join(shell);
    // The app is stopped while the shell still exists, since it prints through it. The radio goes
    // back only after the network stack has been shut down.
    if (app) wifi_rf_test_app_stop(app);
    cli_shell_free(shell);
    cli_registry_free(registry);
    wifi_test_radio_release();
}
