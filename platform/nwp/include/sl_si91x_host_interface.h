// The SDK's receive path for data frames: the driver hands every frame the NWP received
// to the application's sl_si91x_host_process_data_frame in driver context; the
// application reads it with sl_si91x_host_get_buffer_data. The SDK's own default drops it.
#pragma once

#include <stdint.h>

#include "sl_status.h"
#include "sl_wifi.h"

typedef struct sl_wifi_buffer_s sl_wifi_buffer_t;

// Driver context. The buffer lives until the call returns; every buffer has at least 60
// readable bytes, whatever the frame's length.
extern "C" sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface,
                                                        sl_wifi_buffer_t* buffer);

// The bytes from `offset` on; `data_length` receives the frame's length less `offset`.
extern "C" void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset,
                                               uint16_t* data_length);
