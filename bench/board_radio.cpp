/*
 * Adds the "radio" command. It takes no arguments and answers with the Wi-Fi test world's
 * description followed by the BLE test world's.
 */
#include "board_radio.h"

#include "nwp/nwp_ble_test_world.h"
#include "nwp/nwp_radio_test_world.h"

void board_radio_add_commands(BenchConsole& console) {
    console.add({"radio", "",
                 "what the radio is doing: Wi-Fi and BLE tests, statistics, calibration in flash",
                 [](const std::vector<std::string>& args) -> std::string {
                     if (!args.empty()) return "usage: radio";
                     return nwp_radio_test_world_describe() + nwp_ble_test_world_describe();
                 }});
}
