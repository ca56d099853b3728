/*
 * Shares the network processor between the test tools and the BLE and Wi-Fi services, and builds
 * the boot configuration the tools pass to sl_net_init. Acquiring waits for the Wi-Fi service to
 * come up, then borrows the radio from BLE and from Wi-Fi in that order. If Wi-Fi refuses, BLE
 * gets the radio back at once without a restart. Releasing returns the radio to Wi-Fi first and
 * then to BLE with restarted set. A helper also parses bounded decimal numbers from text.
 */
#include "wifi_test_radio.h"

#include <cstdio>

#include "ble/ble.h"
#include "core/record.h"
#include "wifi/wifi.h"

namespace {

constexpr std::uint8_t kWifiTestBootOption = 0x31;

void wifi_test_print_busy() {
    printf(
        "\x1b[31mThe radio is busy (a scan runs or another test holds it): wait for it to end, then run "
        "the test again\r\n\x1b[0m");
}

// BLE shares the processor: while it advertises or holds a phone, the tools must not take it.
// Taken from both services, BLE first: it is given back last, after the Wi-Fi service has
// booted the processor again, and then sets its stack up anew.
bool wifi_test_ble_lend() {
    // The BLE service's answer decides whether the tool may go on; the record is closed before the
    // answer is acted on.
    auto* ble = static_cast<Ble*>(vorn_record_open(kBleRecordName));
    const BleLendStatus status = ble_radio_lend(ble);
    vorn_record_close(kBleRecordName);
    switch (status) {
        case BleLendStatusOk:
            return true;
        case BleLendStatusEnabled:
            printf(
                "\x1b[31mBLE is enabled: stop Wi-Fi/BLE first (the host stops BLE), then run the test "
                "again\r\n\x1b[0m");
            return false;
        case BleLendStatusBusy:
            wifi_test_print_busy();
            return false;
    }
    // Reached only for a status outside the three listed, which counts as a refusal.
    return false;
}

void wifi_test_ble_return(bool restarted) {
    auto* ble = static_cast<Ble*>(vorn_record_open(kBleRecordName));
    ble_radio_return(ble, restarted);
    vorn_record_close(kBleRecordName);
}

}  // namespace

bool wifi_test_radio_acquire(void) {
    // The service brings the processor up at boot; wait for it to be done.
    vorn_record_open(kWifiRecordName);
    vorn_record_close(kWifiRecordName);
    // BLE is lent first, so every refusal after this point has to hand it back.
    if (!wifi_test_ble_lend()) return false;
    switch (wifi_radio_lend()) {
        case WifiLendStatusOk:
            return true;
        case WifiLendStatusLinkUp:
            printf(
                "\x1b[31mWi-Fi is connected: stop Wi-Fi/BLE first (zoz-host wifi disconnect), then run the "
                "test again\r\n\x1b[0m");
            break;
        case WifiLendStatusBusy:
            wifi_test_print_busy();
            break;
    }
    // restarted is false because the processor was not booted again, unlike after a test run.
    wifi_test_ble_return(false);
    return false;
}

void wifi_test_radio_release(void) {
    wifi_radio_return();
    // BLE goes back last, after the Wi-Fi service has the radio again, and is told the processor
    // restarted.
    wifi_test_ble_return(true);
}

// Copies the tool's boot fields and fixes the rest: the boot option, the 2.4 GHz band, coexistence
// mode 0 and no MAC address.
sl_wifi_device_configuration_t wifi_test_device_configuration(const WifiTestBootConfig& config) {
    sl_wifi_device_configuration_t out{};
    out.boot_option = kWifiTestBootOption;
    out.mac_address = nullptr;
    out.band = SL_WIFI_BAND_MODE_2_4GHZ;
    out.region_code = static_cast<sl_wifi_region_code_t>(config.region_code);
    out.boot_config.oper_mode = config.oper_mode;
    out.boot_config.coex_mode = 0;
    out.boot_config.feature_bit_map = config.feature_bit_map;
    out.boot_config.tcp_ip_feature_bit_map = config.tcp_ip_feature_bit_map;
    out.boot_config.custom_feature_bit_map = config.custom_feature_bit_map;
    out.boot_config.ext_custom_feature_bit_map = config.ext_custom_feature_bit_map;
    out.boot_config.bt_feature_bit_map = config.bt_feature_bit_map;
    out.boot_config.ext_tcp_ip_feature_bit_map = config.ext_tcp_ip_feature_bit_map;
    out.boot_config.config_feature_bit_map = config.config_feature_bit_map;
    return out;
}

// Parses one decimal integer after leading whitespace. The cursor and value change only on
// success, and any text after the digits is left for the caller.
bool wifi_test_read_number(const char** cursor, std::int64_t min, std::int64_t max, std::int64_t* value) {
    const char* at = *cursor;
    while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n') at++;
    bool negative = false;
    // A sign is accepted only when the range allows negative values.
    if (*at == '+' || *at == '-') {
        if (min >= 0) return false;
        negative = *at == '-';
        at++;
    }
    if (*at < '0' || *at > '9') return false;
    std::int64_t result = 0;
    // Parsing fails once the value passes 2^40, so result * 10 never overflows 64 bits and long
    // numbers fail instead of wrapping.
    constexpr std::int64_t kLimit = std::int64_t{1} << 40;
    while (*at >= '0' && *at <= '9') {
        result = result * 10 + (*at - '0');
        if (result > kLimit) return false;
        at++;
    }
    if (negative) result = -result;
    // Example: "  -12x" with a minimum of -100 and a maximum of 100 gives -12 and leaves the
    // cursor on 'x'.
    if (result < min || result > max) return false;
    *value = result;
    *cursor = at;
    return true;
}
