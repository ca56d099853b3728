// Status codes of the network processor's SDK: every call returns one, 0 is success.
// Shared by every part of the NWP stand-in (Wi-Fi, flash, crypto, ...); each adds the
// codes it returns here, in its own block.
#pragma once

#include <cstdint>

typedef uint32_t sl_status_t;

#define SL_STATUS_OK ((sl_status_t)0x0000)

// Generic codes.
#define SL_STATUS_FAIL ((sl_status_t)0x0001)
#define SL_STATUS_BUSY ((sl_status_t)0x0004)
// A started operation whose result comes later as an event.
#define SL_STATUS_IN_PROGRESS ((sl_status_t)0x0005)
#define SL_STATUS_TIMEOUT ((sl_status_t)0x0007)
#define SL_STATUS_NOT_FOUND ((sl_status_t)0x000C)
#define SL_STATUS_NOT_SUPPORTED ((sl_status_t)0x000F)
// A call before the NWP has booted (sl_net_init / sl_wifi_init) or after it was shut down.
#define SL_STATUS_NOT_INITIALIZED ((sl_status_t)0x0011)
#define SL_STATUS_ALREADY_INITIALIZED ((sl_status_t)0x0012)
#define SL_STATUS_INVALID_PARAMETER ((sl_status_t)0x0021)
#define SL_STATUS_NULL_POINTER ((sl_status_t)0x0022)

// Wi-Fi codes reported by the NWP.
#define SL_STATUS_SI91X_SCAN_NOT_POSSIBLE ((sl_status_t)0x10002)
#define SL_STATUS_SI91X_NO_AP_FOUND ((sl_status_t)0x10003)
#define SL_STATUS_SI91X_INVALID_PSK ((sl_status_t)0x10008)
#define SL_STATUS_SI91X_AUTHENTICATION_REJECTED ((sl_status_t)0x10028)
// Chosen: the station is not associated (link queries, raw frames).
#define SL_STATUS_SI91X_NOT_ASSOCIATED ((sl_status_t)0x10021)
// Chosen: the NWP firmware did not come up at boot.
#define SL_STATUS_SI91X_BOOT_FAILED ((sl_status_t)0x10B00)
