// The network processor's radio test and calibration calls: transmit tests, the
// calibration values kept in the processor's flash (gain offsets, crystal tuning, EVM
// offsets, digital pre-distortion), frequency-offset correction. Every call needs a
// processor booted in transmit-test mode (oper_mode 8).
#pragma once

#include <cstdint>

#include "sl_status.h"

// The processor is not in the mode the call needs, or a test of another kind runs.
#define SL_STATUS_SI91X_RADIO_TEST_INVALID_STATE ((sl_status_t)0x10025)
// Chosen: a transmit test is already running.
#define SL_STATUS_SI91X_TRANSMIT_TEST_RUNNING ((sl_status_t)0x10026)

typedef enum : uint8_t { SL_SI91X_OPER_MODE_TRANSMIT_TEST = 8 } sl_si91x_oper_mode_t;

typedef enum : uint16_t {
    SL_SI91X_TX_TEST_MODE_BURST = 0,
    SL_SI91X_TX_TEST_MODE_CONTINUOUS = 1,
    SL_SI91X_TX_TEST_MODE_CW = 2,
    SL_SI91X_TX_TEST_MODE_CW_LOW = 3,   // carrier 2.5 MHz below the channel
    SL_SI91X_TX_TEST_MODE_CW_HIGH = 4,  // carrier 5 MHz above the channel
} sl_si91x_tx_test_mode_t;

// 127 as the power: the highest the region allows.
#define SL_SI91X_TX_TEST_MAX_POWER 127

typedef struct {
    uint16_t enable;
    uint16_t power;    // dBm: 2-18, or 127
    uint32_t rate;     // 0 2 4 6 (11b), 136-143 (11g), 256-263 and 775 (11n)
    uint16_t length;   // frame length in bytes
    uint16_t mode;     // sl_si91x_tx_test_mode_t
    uint16_t channel;  // 1-14
    uint16_t rate_flags;
    uint16_t channel_bw;
    uint16_t aggr_enable;
    uint16_t reserved;
    uint16_t no_of_pkts;
    uint32_t delay;
} sl_si91x_request_tx_test_info_t;

sl_status_t sl_si91x_transmit_test_start(const sl_si91x_request_tx_test_info_t* info);
// Harmless while nothing transmits.
sl_status_t sl_si91x_transmit_test_stop(void);

// Calibration values; `target` 1 is the processor's flash (0 would be its e-fuse).
typedef struct {
    uint8_t target;
    int8_t gain_offset[3];  // low, mid, high channels
    int8_t xo_ctune;
    int8_t gain_offset_ch14;
} sl_si91x_calibration_read_t;

// `flags` selects what is written.
#define SL_SI91X_BURN_GAIN_OFFSET (1u << 1)
#define SL_SI91X_BURN_XO_CTUNE (1u << 2)
#define SL_SI91X_BURN_GAIN_OFFSET_CH14 (1u << 3)
#define SL_SI91X_BURN_DPD (1u << 8)

typedef struct {
    uint8_t target;
    uint32_t flags;
    int8_t gain_offset[3];
    int8_t xo_ctune;
    int8_t gain_offset_ch14;
} sl_si91x_calibration_write_t;

sl_status_t sl_si91x_calibration_write(sl_si91x_calibration_write_t calib_data);
sl_status_t sl_si91x_calibration_read(sl_si91x_calibration_read_t target,
                                      sl_si91x_calibration_read_t* calibration_data);

typedef struct {
    int32_t frequency_offset_in_khz;
} sl_si91x_freq_offset_t;

// Corrects the running carrier by the measured offset (applied to the crystal tuning).
sl_status_t sl_si91x_frequency_offset(const sl_si91x_freq_offset_t* frequency_calibration);

typedef struct {
    int8_t evm_offset_val;
    uint8_t evm_index;  // 0-4: the rate groups of sl_si91x_evm_write_t, in its order
} sl_si91x_evm_offset_t;

sl_status_t sl_si91x_evm_offset(const sl_si91x_evm_offset_t* evm_offset);

#define SL_SI91X_EVM_OFFSET_COUNT 5

typedef struct {
    uint8_t target;
    uint32_t flags;  // bit n: write the nth offset
    uint8_t evm_offset_11B;
    uint8_t evm_offset_11G_6M_24M_11N_MCS0_MCS2;
    uint8_t evm_offset_11G_36M_54M_11N_MCS3_MCS7;
    uint8_t evm_offset_11N_MCS0;
    uint8_t evm_offset_11N_MCS7;
} sl_si91x_evm_write_t;

sl_status_t sl_si91x_evm_write(const sl_si91x_evm_write_t* evm_write);

typedef struct {
    int8_t dpd_power_index;  // 127: the highest power
} sl_si91x_get_dpd_calib_data_t;

// Collects the pre-distortion values of the channel just transmitted on; a following
// calibration write with SL_SI91X_BURN_DPD keeps them.
sl_status_t sl_si91x_dpd_calibration(const sl_si91x_get_dpd_calib_data_t* dpd_calib_data);
