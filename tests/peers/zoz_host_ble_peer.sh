#!/bin/sh
# zoz-host ble and zoz-phone as two separate programs against zoz-sim in real time: the host registers the GATT
# services and advertises, the phone scans, connects and bonds; the host hears of the connection, sees the bytes
# the phone writes to the UART service and answers with bytes of its own, which the phone gets as an indication.
# Usage: zoz_host_ble_peer.sh ZOZ_SIM ZOZ_HOST ZOZ_PHONE
set -eu
sim=$1
host=$2
phone_tool=$3
. "$(dirname "$0")/peer_common.sh"
peer_begin ble up.out init.out enable.out follow.out scan.out connect.out pair.out discover.out subscribe.out \
    write.out set.out indication.out status.out sim.err log.txt

"$sim" --uart0 "unix:$dir/uart0.sock" --log "$dir/log.txt" >/dev/null 2>"$dir/sim.err" &
sim_pid=$!

ble() {
    out=$1
    shift
    timeout -k 5 60 "$host" --port "unix:$dir/uart0.sock" --wait 10 ble "$@" >"$dir/$out" 2>&1
}

phone() {
    out=$1
    shift
    timeout -k 5 60 "$phone_tool" --control "$dir/uart0.sock.control" --phone alice --timeout 20 "$@" \
        >"$dir/$out" 2>&1
}

# Waits up to 20 s for a line of follow's output.
follow_shows() {
    i=0
    while ! grep -q "$1" "$dir/follow.out"; do
        i=$((i + 1))
        [ "$i" -le 200 ] || return 1
        sleep 0.1
    done
}

timeout -k 5 60 "$host" --port "unix:$dir/uart0.sock" --wait 10 up --detach >"$dir/up.out" 2>&1 ||
    fail "zoz-host up failed"
ble init.out init || fail "zoz-host ble init failed"
grep -q "^ready$" "$dir/init.out" || fail "the chip is not ready after init"
ble enable.out enable || fail "zoz-host ble enable failed"
grep -q "^advertising$" "$dir/enable.out" || fail "the chip does not advertise to every phone"

timeout -k 5 120 "$host" --port "unix:$dir/uart0.sock" ble follow >"$dir/follow.out" 2>&1 &
follow_pid=$!
follow_shows "showing every BLE frame" || fail "zoz-host ble follow did not start"

phone scan.out scan || fail "the phone heard nothing"
grep -q 'name "ZORV Zoz"' "$dir/scan.out" || fail "the phone did not hear the device's name"
grep -q "appearance 0x0880" "$dir/scan.out" || fail "the phone did not hear the appearance"
phone connect.out connect || fail "the phone could not connect"
phone pair.out pair || fail "the phone could not bond"
follow_shows "^connected " || fail "the host was not told of the bonded phone"

phone discover.out discover || fail "the phone could not discover the database"
rx=$(sed -n 's/.*characteristic 6E400002-B5A3-F393-E0A9-E50E24DCCA9E  value \([0-9]*\).*/\1/p' "$dir/discover.out")
tx=$(sed -n 's/.*characteristic 6E400003-B5A3-F393-E0A9-E50E24DCCA9E  value \([0-9]*\).*/\1/p' "$dir/discover.out")
[ -n "$rx" ] && [ -n "$tx" ] || fail "the Nordic UART characteristics were not discovered"
phone subscribe.out subscribe "$tx" indicate || fail "the phone could not subscribe to Uart Tx"

phone write.out write "$rx" 68656c6c6f || fail "the phone's write was not answered"
follow_shows 'nordic-uart rx written by the phone: 68 65 6c 6c 6f "hello"' ||
    fail "the host did not see the phone's bytes"

phone indication.out wait indication &
wait_pid=$!
sleep 0.5
ble set.out set nordic-uart tx 776f726c64 || fail "zoz-host ble set failed"
wait "$wait_pid" || fail "the phone got no indication"
grep -q "776F726C64" "$dir/indication.out" || fail "the indication did not carry the host's bytes"

ble status.out status --json || fail "zoz-host ble status failed"
grep -q '"status":"connected"' "$dir/status.out" || fail "the status does not show the connection"
kill "$follow_pid" 2>/dev/null || true
timeout -k 5 20 "$host" --port "unix:$dir/uart0.sock" down >/dev/null 2>&1 || fail "zoz-host down failed"
echo "PASS"
