#!/bin/sh
# The nine test tools through zoz-host shell with piped lines, as a test engineer scripts them against
# zoz-sim in real time: each tool's nested shell opened, a few of its commands, its verdict lines, exit; all
# on one link kept by zoz-host up. A tool whose prompt differs from the main one gets its start-up before
# the next line goes.
# Usage: zoz_host_test_tools_peer.sh ZOZ_SIM ZOZ_HOST
set -eu
sim=$1
host=$2
. "$(dirname "$0")/peer_common.sh"
peer_begin test-tools out.txt err.txt sim.err log.txt
export XDG_RUNTIME_DIR="$dir"  # this test's own zoz-host up
port="unix:$dir/uart0.sock"

h() {
    timeout -k 5 90 "$host" --port "$port" --wait 10 "$@"
}

# Pipes the lines (one argument each) into zoz-host shell; the output lands in out.txt.
script() {
    name=$1
    shift
    printf '%s\n' "$@" | h shell >"$dir/out.txt" 2>"$dir/err.txt" || fail "the $name script failed"
}

expect() {
    grep -q -F -- "$1" "$dir/out.txt" || fail "no \"$1\" in the output of the $name script"
}

"$sim" --uart0 "$port" --log "$dir/log.txt" --flash "$dir/flash.bin" >/dev/null 2>"$dir/sim.err" &
sim_pid=$!
h up --detach 2>"$dir/err.txt" || fail "zoz-host up --detach"
trap 'timeout 5 "$host" --port "$port" down >/dev/null 2>&1 || true; peer_cleanup' EXIT INT TERM

script wifi_cli_test "wifi_cli_test wifi_init 0" "wifi_cli_test wifi_scan" "wifi_cli_test wifi_deinit"
expect "Started client mode"
expect "scan results:"
grep -q "Failed" "$dir/out.txt" && fail "wifi_cli_test failed a step"

script wifi_rf_test wifi_rf_test "set_channel 6" "set_power 10" tx_start tx_stop exit
expect "Welcome to Wi-Fi RF test shell!"
expect "Channel set: 2437 MHz"
expect "Power set to 10"
expect "Transmit test start Success"
expect "Transmit test stop Success"

script wifi_calibration wifi_calibration "set_power 15" "sl_freq_offset -20" "sl_calib_write 1 6 1 2 3 -4 0" exit
expect "Welcome to Wi-Fi calibration shell!"
expect "Frequency offset correction successful"
expect "Calibration data write successful"

script crypto_test crypto_test sha exit
expect "Crypto SHA done"
expect "SUCCESS"

script nvm_test nvm_test "write 0x20000 0A0B" "read 0x20000" "del 0x20000" exit
expect "Wrote 2 bytes to key 0x20000"
expect "Read 2 bytes: AB"
expect "Deleted key 0x20000"

script ble_test ble_test "channel 40" "channel 12" tx stop rx stop exit
expect "Welcome to BLE Test shell!"
expect "Local device address "
expect "argument out of bounds; expected >= 0, <= 39"
expect "Tx test mode started. Channel:2426Mhz, Phy:1Mbps, Payload_len:32, Payload_type:PRBS9"
expect "Tx mode stopped"
expect "Rx mode stopped, number of packets: "

script ble_per_test ble_per_test "channel 5" "tx_power 10" tx stop rx stop exit
expect "start_app: 1"
expect "BLE channel set to 5"
expect "Tx power set to 10"
expect "BLE PER test Tx started"
expect "BLE PER test Tx stopped"
expect "BLE PER test Rx started"
expect "BLE PER test Rx stopped"

script ble_ibeacon ble_ibeacon exit
expect "Welcome to BLE iBeacon shell!"
expect "Local name set to: iBeaconZYK"
expect "Set Scan Response Data Success"
expect "Start advertising ..."

script ble_usart_echo ble_usart_echo exit
expect "Welcome to BLE USART shell!"
expect "Start advertising ... Local Name : ZYK_Usart_Echo"

# Every tool gave the processor back: the services scan and answer as before.
h wifi scan >"$dir/out.txt" 2>"$dir/err.txt" || fail "the Wi-Fi service did not scan after the tools"
# Seven tools borrow the processor, each from both services.
[ "$(grep -c "Radio back from the test tool" "$dir/log.txt")" -eq 14 ] || fail "a tool did not give the radio back"
echo "PASS"
