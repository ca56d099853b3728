// The SDK's common-flash commands: byte-exact reads, programming of erased bytes and
// range erase, on the key-store area (0x0000-0x4FFF) and the nvm3 area.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "nwp/nwp_status.h"

// Reads `length` bytes at `address` into `output_buffer`.
sl_status_t sl_si91x_command_to_read_common_flash(uint32_t address, size_t length, uint8_t* output_buffer);
// With `flash_sector_erase_enable` 0, programs `write_data_length` bytes (bits only go
// from 1 to 0); with 1, erases that many bytes at `write_address` (`write_data` unused).
sl_status_t sl_si91x_command_to_write_common_flash(uint32_t write_address, const uint8_t* write_data,
                                                   uint32_t write_data_length, uint8_t flash_sector_erase_enable);
