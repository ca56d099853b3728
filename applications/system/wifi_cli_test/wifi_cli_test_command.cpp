/*
 * Handles one "wifi_cli_test" sub-command per call, chosen by the first word. wifi_init starts the
 * Wi-Fi processor in one of the table's modes, using mode 2 by default; wifi_deinit shuts it down;
 * wifi_scan runs a 2.4 GHz scan and prints the results; anything else prints usage. The radio is
 * taken on the first wifi_init and kept, through a file-wide flag, across calls until wifi_deinit
 * releases it, and a scan refuses to run without it. A scan hands a heap buffer to the SDK's
 * result callback, then polls shared volatile flags until the callback reports completion or 10 s
 * pass.
 */
#include "wifi_cli_test_command.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli_args.h"
#include "core/kernel.h"
#include "core/vorn_string.h"
#include "sl_wifi.h"
#include "wifi_test_common/wifi_test_radio.h"

namespace {

// Returned for a mode missing from the table; the caller prints it as hex.
constexpr std::uint32_t kWifiCliTestModeUnsupported = 0xB36;
// Used when no number is given or the number fails to parse.
constexpr std::int64_t kWifiCliTestDefaultMode = 2;
constexpr std::uint32_t kWifiCliTestScanResultsMax = 16;
// The scan buffer starts with an 8-byte header whose first 4 bytes hold the result count, followed
// by up to 16 sl_wifi_scan_info_t records.
constexpr std::size_t kWifiCliTestScanHeaderSize = 8;
constexpr std::size_t kWifiCliTestScanBufferSize =
    kWifiCliTestScanHeaderSize + kWifiCliTestScanResultsMax * sizeof(sl_wifi_scan_info_t);
// Pins the layout: (744 - 8) / 16 gives 46 bytes per record.
static_assert(kWifiCliTestScanBufferSize == 744);
constexpr std::uint32_t kWifiCliTestScanTimeoutMs = 10000;
// A poll that sleeps: a bare yield would never let the scan's time pass.
constexpr std::uint32_t kWifiCliTestScanPollMs = 10;
constexpr const char* kWifiInitUsage =
    "wifi_init Init Wi-Fi interface \"ap-1\", \"apsta-2\", \"ble_coex\", \"client-0\", \"client_ipv6\", "
    "\"eap-3\", "
    "\"transmit_test-6\"\r\n";

struct WifiCliTestMode {
    std::int64_t mode;
    WifiTestBootConfig config;
    const char* started;
};

// Modes are matched by number, so 4 and 5, which have no row, are unsupported.
constexpr WifiCliTestMode kWifiCliTestModes[] = {
    {0,
     {kWifiTestRegionUs, 0, 0x81, 0x80020D0C, 0x80000000, 0x28480000, 0, 0x8000A100, 0x04000001},
     "Started client mode"},
    {1, {kWifiTestRegionUs, 6, 0x1, 0x10, 0x80000000, 0x00080000, 0, 0, 0}, "Started AP mode"},
    {2,
     {kWifiTestRegionUs, 9, 0x4, 0x80000814, 0x80000000, 0x20480000, 0, 0x80000000, 1},
     "Started STA + AP mode"},
    {3,
     {kWifiTestRegionUs, 2, 0x5, 0x80000804, 0x80000000, 0x28480000, 0, 0x0000A100, 0},
     "Started enterprise client mode"},
    {6,
     {kWifiTestRegionWorldDomain, 8, 0x81, 0x80000004, 0x80000000, 0x20000000, 0x40000000, 0x80000000, 1},
     "Started Transmit Test mode"},
};

// Shared between the scan and its result callback (the SDK's event thread).
volatile sl_status_t callback_status = SL_STATUS_OK;
// Reset before each scan and set by the callback on both success and failure; the scan's poll loop
// waits on it.
volatile bool scan_results_complete = false;
// The processor is this tool's from "wifi_init" until "wifi_deinit", across invocations.
bool wifi_cli_test_radio_held = false;

sl_status_t scan_callback_handler(sl_wifi_event_t event, void* data, std::uint32_t data_length, void* arg) {
    // On a failure indication, the status is taken from the event data when it carries one, and
    // SL_STATUS_FAIL otherwise. The nonzero return value is what the callback reports for this
    // case.
    if (event & SL_WIFI_EVENT_FAIL_INDICATION) {
        sl_status_t status = SL_STATUS_FAIL;
        if (data && data_length >= sizeof status) std::memcpy(&status, data, sizeof status);
        callback_status = status;
        scan_results_complete = true;
        return 1;
    }
    auto* buffer = static_cast<std::uint8_t*>(arg);
    std::uint32_t count = 0;
    // The count is clamped to 16 and to the records the event actually carries. For example,
    // data_length 8 + 3 × 46 = 146 with a header count of 5 copies 3 records. Data shorter than
    // the header copies nothing, leaving the zeroed buffer with count 0, yet still marks the scan
    // complete.
    if (data && data_length >= kWifiCliTestScanHeaderSize) {
        std::memcpy(&count, data, sizeof count);
        if (count > kWifiCliTestScanResultsMax) count = kWifiCliTestScanResultsMax;
        // Never more than the event carries.
        const std::uint32_t carried = static_cast<std::uint32_t>((data_length - kWifiCliTestScanHeaderSize) /
                                                                 sizeof(sl_wifi_scan_info_t));
        if (count > carried) count = carried;
        std::memcpy(buffer, data, kWifiCliTestScanHeaderSize);
        // The header is copied whole, then its first 4 bytes are replaced with the clamped count
        // that show_scan_results reads.
        std::memcpy(buffer, &count, sizeof count);
        std::memcpy(buffer + kWifiCliTestScanHeaderSize,
                    static_cast<const std::uint8_t*>(data) + kWifiCliTestScanHeaderSize,
                    count * sizeof(sl_wifi_scan_info_t));
    }
    scan_results_complete = true;
    return 0;
}

void show_scan_results(const std::uint8_t* buffer) {
    std::uint32_t count = 0;
    std::memcpy(&count, buffer, sizeof count);
    printf("%lu scan results:\r\n", static_cast<unsigned long>(count));
    if (count > 0) printf("\r\n   %s %24s %s", "SSID", "SECURITY", "NETWORK");
    printf("%12s %12s %s\r\n", "BSSID", "CHANNEL", "RSSI");
    for (std::uint32_t i = 0; i < count; i++) {
        sl_wifi_scan_info_t info;
        std::memcpy(&info, buffer + kWifiCliTestScanHeaderSize + i * sizeof info, sizeof info);
        // The SSID field need not end in a zero: print at most its bytes.
        char ssid[sizeof info.ssid + 1] = {};
        std::memcpy(ssid, info.ssid, sizeof info.ssid);
        printf("%-24s %4u,  %4u, ", ssid, static_cast<unsigned>(info.security_mode),
               static_cast<unsigned>(info.network_type));
        // The RSSI is printed with a leading minus, treating the stored value as a magnitude.
        printf("  %02x:%02x:%02x:%02x:%02x:%02x, %4u,  -%u\r\n", info.bssid[0], info.bssid[1], info.bssid[2],
               info.bssid[3], info.bssid[4], info.bssid[5], static_cast<unsigned>(info.rf_channel),
               static_cast<unsigned>(info.rssi_val));
    }
    printf("End");
}

sl_status_t wifi_init_command_handler(std::int64_t mode) {
    const WifiCliTestMode* selected = nullptr;
    for (const WifiCliTestMode& row : kWifiCliTestModes)
        if (row.mode == mode) selected = &row;
    if (!selected) {
        printf("Selected Wi-Fi mode is not supported. Try 'help'");
        return kWifiCliTestModeUnsupported;
    }
    // The radio is taken only on the first init. The flag is set before sl_wifi_init, so a failed
    // init still holds the radio until wifi_deinit.
    if (!wifi_cli_test_radio_held) {
        if (!wifi_test_radio_acquire()) return SL_STATUS_BUSY;
        wifi_cli_test_radio_held = true;
    }
    const sl_wifi_device_configuration_t configuration = wifi_test_device_configuration(selected->config);
    const sl_status_t status = sl_wifi_init(&configuration, nullptr, sl_wifi_default_event_handler);
    if (status != SL_STATUS_OK) return status;
    printf("%s", selected->started);
    return SL_STATUS_OK;
}

sl_status_t wifi_deinit_command_handler() {
    // The services' processor is not this tool's to shut down.
    if (!wifi_cli_test_radio_held) return SL_STATUS_NOT_INITIALIZED;
    // The radio is released and the flag cleared even when deinit fails; its status is still
    // returned.
    const sl_status_t status = sl_wifi_deinit();
    wifi_test_radio_release();
    wifi_cli_test_radio_held = false;
    return status;
}

sl_status_t wifi_scan_command_handler() {
    if (!wifi_cli_test_radio_held) {
        printf("Run \"wifi_cli_test wifi_init\" first\r\n");
        return SL_STATUS_NOT_INITIALIZED;
    }
    // Reset before the callback is registered, so a finished earlier scan cannot end this wait.
    callback_status = SL_STATUS_OK;
    scan_results_complete = false;
    auto* buffer = static_cast<std::uint8_t*>(std::calloc(1, kWifiCliTestScanBufferSize));
    sl_status_t status = sli_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, scan_callback_handler, buffer);
    if (status == SL_STATUS_OK)
        status =
            sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &default_wifi_scan_configuration);
    // The wait happens only for SL_STATUS_IN_PROGRESS. Any other result of registering the
    // callback or starting the scan is returned as it is.
    if (status == SL_STATUS_IN_PROGRESS) {
        printf("Scanning...\r\n");
        const std::uint32_t start = vorn_get_tick();
        while (!scan_results_complete && vorn_get_tick() - start <= kWifiCliTestScanTimeoutMs)
            vorn_delay_ms(kWifiCliTestScanPollMs);
        if (scan_results_complete) {
            // The callback's status is returned. The results are printed even after a failure
            // indication, in which case the buffer's count is 0.
            status = callback_status;
            show_scan_results(buffer);
        } else {
            status = SL_STATUS_TIMEOUT;
        }
    }
    // Late results must not land in the released buffer.
    sli_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, nullptr, nullptr);
    std::free(buffer);
    return status;
}

void wifi_cli_test_print_usage() {
    printf("Usage:\r\n");
    printf("wifi_cli_test <cmd> <args>\r\n");
    printf("Cmd list:\r\n");
    printf(
        "\twifi_init Init Wi-Fi interface \"ap-1\", \"apsta-2\", \"ble_coex\", \"client-0\", "
        "\"client_ipv6\", "
        "\"eap-3\", \"transmit_test-6\"\r\n");
    printf("\twifi_deinit Deinit Wi-Fi interface\r\n");
    printf("\twifi_scan Start Wi-Fi scanning\r\n");
}

}  // namespace

void wifi_cli_test_command(PipeSide*, VornString* args, void*) {
    VornString* word = vorn_string_alloc();
    const bool have_word = args_read_string_and_trim(args, word);
    const char* cmd = vorn_string_get_cstr(word);
    if (have_word && std::strcmp(cmd, "wifi_init") == 0) {
        std::int64_t mode = kWifiCliTestDefaultMode;
        const char* rest = vorn_string_get_cstr(args);
        // A number is read only if arguments remain. When it fails to parse, usage is printed but
        // init still runs with the default mode.
        if (!vorn_string_empty(args) && !wifi_test_read_number(&rest, 0, UINT16_MAX, &mode)) {
            cli_print_usage("wifi_cli_test wifi_init", kWifiInitUsage, vorn_string_get_cstr(args));
            mode = kWifiCliTestDefaultMode;
        }
        const sl_status_t status = wifi_init_command_handler(mode);
        if (status != SL_STATUS_OK)
            printf("Failed to start Wi-Fi interface: 0x%lx\r\n", static_cast<unsigned long>(status));
    } else if (have_word && std::strcmp(cmd, "wifi_deinit") == 0) {
        const sl_status_t status = wifi_deinit_command_handler();
        if (status != SL_STATUS_OK)
            printf("Failed to stop Wi-Fi interface: 0x%lx\r\n", static_cast<unsigned long>(status));
    } else if (have_word && std::strcmp(cmd, "wifi_scan") == 0) {
        // Extra arguments only draw a warning; the scan still runs.
        if (!vorn_string_empty(args)) printf("wifi_cli_test wifi_scan not used arg\r\n");
        const sl_status_t status = wifi_scan_command_handler();
        if (status != SL_STATUS_OK)
            printf("Failed to scan Wi-Fi: 0x%lx\r\n", static_cast<unsigned long>(status));
    } else {
        wifi_cli_test_print_usage();
    }
    vorn_string_free(word);
}
