/*
 * Implements the device_info shell command, printing each chip information property as a padded
 * key-value line on standard output.
 */
#include "cli_si917.h"

#include <cstdio>

#include "vorn_hal_info.h"

namespace {

void cli_si917_print_property(const char* key, const char* value, bool last, void* context) {
    printf("%-30s: %s\r\n", key, value);
}

}  // namespace

void cli_command_device_info(PipeSide* pipe, VornString* args, void* context) {
    vorn_hal_info_get(cli_si917_print_property, '_', nullptr);
}
