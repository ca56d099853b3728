/*
 * Runs the SDK's common-flash read and write commands against the flash model. Each command checks
 * the SDK gate, then its arguments, then charges one command time and maps the model's result to
 * an SDK status through flash_status.
 */
#include "sl_si91x_flash.h"

#include "nwp/nwp_sdk_gate.h"
#include "nwp_flash.h"

namespace {

sl_status_t flash_status(NwpFlashResult result) {
    switch (result) {
        case NwpFlashResult::Ok:
            return SL_STATUS_OK;
        case NwpFlashResult::OutOfRange:
            return SL_STATUS_NWP_INVALID_PARAMETER;
        case NwpFlashResult::Fault:
            return SL_STATUS_NWP_FLASH_FAULT;
        case NwpFlashResult::PoweredOff:
            return SL_STATUS_NWP_POWER_LOST;
    }
    // Reached only for a result value outside the four enumerators.
    return SL_STATUS_NWP_FLASH_FAULT;
}

}  // namespace

sl_status_t sl_si91x_command_to_read_common_flash(uint32_t address, size_t length, uint8_t* output_buffer) {
    // The gate is checked before the arguments, so a null buffer before boot answers
    // SL_STATUS_NWP_NOT_UP.
    if (!nwp_sdk_is_up()) return SL_STATUS_NWP_NOT_UP;
    if (output_buffer == nullptr || length == 0) return SL_STATUS_NWP_INVALID_PARAMETER;
    nwp_flash_spend(nwp_flash_command_time());
    return flash_status(nwp_flash_read(address, output_buffer, length));
}

sl_status_t sl_si91x_command_to_write_common_flash(uint32_t write_address, const uint8_t* write_data,
                                                   uint32_t write_data_length, uint8_t flash_sector_erase_enable) {
    if (!nwp_sdk_is_up()) return SL_STATUS_NWP_NOT_UP;
    if (write_data_length == 0) return SL_STATUS_NWP_INVALID_PARAMETER;
    nwp_flash_spend(nwp_flash_command_time());
    // Erasing never reads write_data, so a null pointer is accepted here; the length is the span
    // erased.
    if (flash_sector_erase_enable != 0) return flash_status(nwp_flash_erase(write_address, write_data_length));
    if (write_data == nullptr) return SL_STATUS_NWP_INVALID_PARAMETER;
    return flash_status(nwp_flash_program(write_address, write_data, write_data_length));
}
