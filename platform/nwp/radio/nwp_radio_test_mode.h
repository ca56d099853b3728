// The radio-test model behind the SDK's test calls (sl_si91x_radio_test_calls.cpp): one test at
// a time on the radio, its frames on the air, its reports through the driver, the
// calibration record in the processor's own flash sector. Firmware thread context; the
// SDK layer has checked the boot and the injected failures. Internal to the stand-in.
#pragma once

#include "sl_si91x_radio_test.h"
#include "sl_wifi.h"

sl_status_t nwp_radio_test_set_antenna(sl_wifi_antenna_t antenna);
sl_status_t nwp_radio_test_transmit_start(const sl_si91x_request_tx_test_info_t& info);
sl_status_t nwp_radio_test_transmit_stop();
sl_status_t nwp_radio_test_statistics_start(std::uint16_t channel);
sl_status_t nwp_radio_test_statistics_stop();
sl_status_t nwp_radio_test_calibration_write(const sl_si91x_calibration_write_t& data);
sl_status_t nwp_radio_test_calibration_read(std::uint8_t target, sl_si91x_calibration_read_t& out);
sl_status_t nwp_radio_test_frequency_offset(std::int32_t khz);
sl_status_t nwp_radio_test_evm_offset(const sl_si91x_evm_offset_t& offset);
sl_status_t nwp_radio_test_evm_write(const sl_si91x_evm_write_t& data);
sl_status_t nwp_radio_test_dpd_calibration(std::int8_t power_index);
sl_status_t nwp_radio_test_set_region(sl_wifi_band_mode_t band, sl_wifi_region_code_t region);
sl_status_t nwp_radio_test_radio_disable();
