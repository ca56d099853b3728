// The SDK's Wi-Fi calls: boot state and arguments are checked here, the radio's
// behaviour lives in the station model.
#include "sl_wifi.h"

#include <string>

#include "engine/engine.h"
#include "nwp/nwp_boot.h"
#include "nwp_driver.h"
#include "nwp_wifi.h"
#include "sl_net.h"

// This is a positional initialiser, so the values must stay in the field order of
// sl_wifi_scan_configuration_t.
const sl_wifi_scan_configuration_t default_wifi_scan_configuration = {
    SL_WIFI_SCAN_TYPE_ACTIVE,
    0,
    0,
    0xFFFF,
    {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
    0,
};

namespace {

// Boot is checked before the interface bit. Any call before boot gets SL_STATUS_NOT_INITIALIZED,
// and afterwards an interface without the client bit gets SL_STATUS_NOT_SUPPORTED.
sl_status_t nwp_station_check(sl_wifi_interface_t interface) {
    if (!nwp_boot_is_up()) return SL_STATUS_NOT_INITIALIZED;
    if (!(interface & SL_WIFI_CLIENT_INTERFACE)) return SL_STATUS_NOT_SUPPORTED;
    return SL_STATUS_OK;
}

}  // namespace

// Registering a callback needs the NWP to be booted but takes no interface.
sl_status_t sli_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function,
                                  void* context) {
    if (!nwp_boot_is_up()) return SL_STATUS_NOT_INITIALIZED;
    return nwp_driver_set_callback(group, function, context);
}

sl_status_t sl_wifi_set_advanced_client_configuration(
    sl_wifi_interface_t interface, const sl_wifi_advanced_client_configuration_t* configuration) {
    if (const sl_status_t status = nwp_station_check(interface)) return status;
    if (!configuration) return SL_STATUS_NULL_POINTER;
    nwp_wifi_set_advanced(*configuration);
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac) {
    if (const sl_status_t status = nwp_station_check(interface)) return status;
    if (!mac) return SL_STATUS_NULL_POINTER;
    *mac = nwp_wifi_mac();
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration) {
    if (const sl_status_t status = nwp_station_check(interface)) return status;
    if (!configuration) return SL_STATUS_NULL_POINTER;
    return nwp_wifi_start_scan(optional_ssid, *configuration);
}

sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_result_parameters_t* parameters) {
    if (const sl_status_t status = nwp_station_check(interface)) return status;
    // All three pointers are required. array_length is the capacity handed to the model, and
    // result_count receives the number of results it reports.
    if (!parameters || !parameters->scan_results || !parameters->result_count) return SL_STATUS_NULL_POINTER;
    *parameters->result_count = nwp_wifi_stored_results(parameters->scan_results, parameters->array_length);
    return SL_STATUS_OK;
}

// Runs without a boot or interface check and reports no status.
void sli_wifi_flush_scan_results_database(void) {
    nwp_wifi_flush_stored_results();
}

sl_status_t sl_wifi_connect(sl_wifi_interface_t interface,
                            const sl_wifi_client_configuration_t* configuration, uint32_t timeout_ms) {
    if (const sl_status_t status = nwp_station_check(interface)) return status;
    if (!configuration) return SL_STATUS_NULL_POINTER;
    // The SSID length must be from 1 up to the size of its value buffer. A length of 0, or one
    // past the buffer, is rejected before any credential is read.
    if (configuration->ssid.length == 0 || configuration->ssid.length > sizeof configuration->ssid.value)
        return SL_STATUS_INVALID_PARAMETER;
    // The buffer is zero-initialised. An open network leaves length at 0, so the model receives an
    // empty credential.
    char passphrase[SL_NET_CREDENTIAL_MAX_LENGTH] = {};
    uint32_t length = 0;
    if (configuration->security != SL_WIFI_OPEN) {
        sl_net_credential_type_t type{};
        // The length is set to the buffer's capacity because sl_net_get_credential reads it as
        // capacity and writes back the stored length. Any failure from that call, including a
        // missing credential, becomes SL_STATUS_INVALID_PARAMETER.
        length = sizeof passphrase;
        if (sl_net_get_credential(configuration->credential_id, &type, passphrase, &length) != SL_STATUS_OK)
            return SL_STATUS_INVALID_PARAMETER;
    }
    std::string credential;
    {
        // The string is filled only while this EngineHostScope is alive.
        EngineHostScope host;
        credential.assign(passphrase, length);
    }
    const sl_status_t status = nwp_wifi_join(*configuration, credential, timeout_ms);
    // A second scope stays open until return and covers emptying the credential after the join.
    EngineHostScope host;
    credential = {};
    return status;
}

sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface) {
    if (const sl_status_t status = nwp_station_check(interface)) return status;
    // Once the checks pass, this always reports SL_STATUS_OK; nwp_wifi_leave returns nothing here.
    nwp_wifi_leave();
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_get_interface_info(sl_wifi_interface_t interface, sl_wifi_interface_info_t* info) {
    if (const sl_status_t status = nwp_station_check(interface)) return status;
    if (!info) return SL_STATUS_NULL_POINTER;
    return nwp_wifi_interface_info(*info);
}

sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t interface, int32_t* rssi) {
    if (const sl_status_t status = nwp_station_check(interface)) return status;
    if (!rssi) return SL_STATUS_NULL_POINTER;
    return nwp_wifi_signal_strength(*rssi);
}

// Only the pointer is checked. data_length is passed through unchanged, so a zero length reaches
// the model.
sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data,
                                        uint16_t data_length) {
    if (const sl_status_t status = nwp_station_check(interface)) return status;
    if (!data) return SL_STATUS_NULL_POINTER;
    return nwp_wifi_send_frame(data, data_length);
}
