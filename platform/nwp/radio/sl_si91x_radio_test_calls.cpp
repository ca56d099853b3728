// The SDK's radio test calls: boot state, arguments and injected failures are checked
// here, the radio's behaviour lives in the model.
#include <optional>

#include "nwp/nwp_boot.h"
#include "nwp/nwp_radio_test_world.h"
#include "nwp_radio_test_mode.h"
#include "sl_si91x_radio_test.h"
#include "sl_wifi.h"

// An engaged result is a status that the call returns in place of the model's result.
std::optional<std::uint32_t> nwp_radio_test_take_failure(NwpRadioTestCall call);

namespace {

// 0 when the call may go on to the model.
sl_status_t nwp_radio_test_admit(NwpRadioTestCall call) {
    // Boot is checked before the injected failure is looked up. A call made before boot therefore
    // reports SL_STATUS_NOT_INITIALIZED, and any failure injected for it is never consulted.
    if (!nwp_boot_is_up()) return SL_STATUS_NOT_INITIALIZED;
    // The injected status is returned unchanged. Callers run this before their own null-pointer
    // checks, so an injected failure is reported ahead of SL_STATUS_NULL_POINTER.
    if (const std::optional<std::uint32_t> failure = nwp_radio_test_take_failure(call)) return *failure;
    return SL_STATUS_OK;
}

// The interface is a bit mask, and any value with the client bit set passes. A value without that
// bit gets SL_STATUS_NOT_SUPPORTED only once booted. Before boot it gets
// SL_STATUS_NOT_INITIALIZED, so an access-point interface before boot reports not initialised.
sl_status_t nwp_radio_test_admit_station(NwpRadioTestCall call, sl_wifi_interface_t interface) {
    if (!(interface & SL_WIFI_CLIENT_INTERFACE))
        return nwp_boot_is_up() ? SL_STATUS_NOT_SUPPORTED : SL_STATUS_NOT_INITIALIZED;
    return nwp_radio_test_admit(call);
}

}  // namespace

// The admit helpers return SL_STATUS_OK (0) to let the call through. Any non-zero status is
// returned as is and the model is not called.
sl_status_t sl_wifi_set_antenna(sl_wifi_interface_t interface, sl_wifi_antenna_t antenna) {
    if (const sl_status_t status = nwp_radio_test_admit_station(NwpRadioTestCall::SetAntenna, interface))
        return status;
    return nwp_radio_test_set_antenna(antenna);
}

sl_status_t sl_wifi_start_statistic_report(sl_wifi_interface_t interface, uint16_t channel) {
    if (const sl_status_t status = nwp_radio_test_admit_station(NwpRadioTestCall::StatisticsStart, interface))
        return status;
    return nwp_radio_test_statistics_start(channel);
}

sl_status_t sl_wifi_stop_statistic_report(sl_wifi_interface_t interface) {
    if (const sl_status_t status = nwp_radio_test_admit_station(NwpRadioTestCall::StatisticsStop, interface))
        return status;
    return nwp_radio_test_statistics_stop();
}

// The null check comes after admission. A null `info` before boot therefore yields
// SL_STATUS_NOT_INITIALIZED, and with an injected failure it yields that failure rather than
// SL_STATUS_NULL_POINTER.
sl_status_t sl_si91x_transmit_test_start(const sl_si91x_request_tx_test_info_t* info) {
    if (const sl_status_t status = nwp_radio_test_admit(NwpRadioTestCall::TransmitStart)) return status;
    if (!info) return SL_STATUS_NULL_POINTER;
    return nwp_radio_test_transmit_start(*info);
}

sl_status_t sl_si91x_transmit_test_stop(void) {
    if (const sl_status_t status = nwp_radio_test_admit(NwpRadioTestCall::TransmitStop)) return status;
    return nwp_radio_test_transmit_stop();
}

// The calibration data is passed by value, so admission is the only check.
sl_status_t sl_si91x_calibration_write(sl_si91x_calibration_write_t calib_data) {
    if (const sl_status_t status = nwp_radio_test_admit(NwpRadioTestCall::CalibrationWrite)) return status;
    return nwp_radio_test_calibration_write(calib_data);
}

// Of `target` only its target field reaches the model. The model fills `*calibration_data` through
// a reference once the pointer has been checked.
sl_status_t sl_si91x_calibration_read(sl_si91x_calibration_read_t target,
                                      sl_si91x_calibration_read_t* calibration_data) {
    if (const sl_status_t status = nwp_radio_test_admit(NwpRadioTestCall::CalibrationRead)) return status;
    if (!calibration_data) return SL_STATUS_NULL_POINTER;
    return nwp_radio_test_calibration_read(target.target, *calibration_data);
}

// Only the kHz offset field is forwarded; the rest of the struct is not read here.
sl_status_t sl_si91x_frequency_offset(const sl_si91x_freq_offset_t* frequency_calibration) {
    if (const sl_status_t status = nwp_radio_test_admit(NwpRadioTestCall::FrequencyOffset)) return status;
    if (!frequency_calibration) return SL_STATUS_NULL_POINTER;
    return nwp_radio_test_frequency_offset(frequency_calibration->frequency_offset_in_khz);
}

sl_status_t sl_si91x_evm_offset(const sl_si91x_evm_offset_t* evm_offset) {
    if (const sl_status_t status = nwp_radio_test_admit(NwpRadioTestCall::EvmOffset)) return status;
    if (!evm_offset) return SL_STATUS_NULL_POINTER;
    return nwp_radio_test_evm_offset(*evm_offset);
}

sl_status_t sl_si91x_evm_write(const sl_si91x_evm_write_t* evm_write) {
    if (const sl_status_t status = nwp_radio_test_admit(NwpRadioTestCall::EvmWrite)) return status;
    if (!evm_write) return SL_STATUS_NULL_POINTER;
    return nwp_radio_test_evm_write(*evm_write);
}

// Only dpd_power_index is forwarded to the model.
sl_status_t sl_si91x_dpd_calibration(const sl_si91x_get_dpd_calib_data_t* dpd_calib_data) {
    if (const sl_status_t status = nwp_radio_test_admit(NwpRadioTestCall::DpdCalibration)) return status;
    if (!dpd_calib_data) return SL_STATUS_NULL_POINTER;
    return nwp_radio_test_dpd_calibration(dpd_calib_data->dpd_power_index);
}

// Like the antenna and statistics calls, this one is gated on the station interface bit before the
// band and region reach the model.
sl_status_t sl_wifi_set_region(sl_wifi_interface_t interface, sl_wifi_band_mode_t band,
                               sl_wifi_region_code_t region) {
    if (const sl_status_t status = nwp_radio_test_admit_station(NwpRadioTestCall::SetRegion, interface))
        return status;
    return nwp_radio_test_set_region(band, region);
}

// No interface argument is taken, so only boot state and an injected failure can stop the call.
sl_status_t sl_wifi_radio_disable(void) {
    if (const sl_status_t status = nwp_radio_test_admit(NwpRadioTestCall::RadioDisable)) return status;
    return nwp_radio_test_radio_disable();
}
