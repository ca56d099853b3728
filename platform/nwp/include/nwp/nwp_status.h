// Status codes of the network processor's flash, crypto and identity commands, beside
// the two the driver documents (TRNG not ready, wrapping not provisioned).
#pragma once

#include "sl_status.h"

// Chosen values, in a block of their own.
#define SL_STATUS_NWP_NOT_UP ((sl_status_t)0x0B01)             // the processor has not booted
#define SL_STATUS_NWP_INVALID_PARAMETER ((sl_status_t)0x0B02)  // a range or argument it refuses
#define SL_STATUS_NWP_FLASH_FAULT ((sl_status_t)0x0B03)        // the flash command failed
#define SL_STATUS_NWP_POWER_LOST ((sl_status_t)0x0B04)         // the power went during the command
#define SL_STATUS_NWP_CRYPTO_FAULT ((sl_status_t)0x0B05)       // the accelerator failed
#define SL_STATUS_NWP_NOT_RESPONDING ((sl_status_t)0x0B06)     // the processor did not answer
// Documented by the driver.
#define SL_STATUS_NWP_TRNG_NOT_READY ((sl_status_t)0x0B62)
#define SL_STATUS_NWP_WRAP_NOT_PROVISIONED ((sl_status_t)0x1CCA1)
