#!/bin/sh
# zoz-host wifi against zoz-sim in real time over a Unix socket: a scan shows the default world, a connect to
# its WPA2 network succeeds and shows the link with its RSSI, a wrong passphrase fails by name; then a scenario
# file's MAC address and access point reach the host; with zoz-host up holding the link, a later process's
# status shows the connection with its RSSI.
# Usage: zoz_host_wifi_peer.sh ZOZ_SIM ZOZ_HOST
set -eu
sim=$1
host=$2
. "$(dirname "$0")/peer_common.sh"
peer_begin wifi scan.out connect.out wrong.out mac.out scan2.out up.out connect2.out status.out sim.err log.txt

start_sim() {
    "$sim" --uart0 "unix:$dir/uart0.sock" --log "$dir/log.txt" "$@" >/dev/null 2>"$dir/sim.err" &
    sim_pid=$!
}

stop_sim() {
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
}

wifi() {
    out=$1
    shift
    timeout -k 5 60 "$host" --port "unix:$dir/uart0.sock" --wait 10 wifi "$@" >"$dir/$out" 2>&1
}

start_sim
wifi scan.out scan || fail "zoz-host wifi scan failed"
grep -Eq "^ZorvCafe +open +-48 dBm$" "$dir/scan.out" || fail "the scan did not show the open network"
grep -Eq "^ZorvHome +wpa2 +-61 dBm$" "$dir/scan.out" || fail "the scan did not show the WPA2 network"

wifi connect.out connect ZorvHome --passphrase zorv-home-net --json || fail "zoz-host wifi connect failed"
grep -q '"state":"connected"' "$dir/connect.out" || fail "the link is not shown connected"
grep -q '"rssi_dbm":-61' "$dir/connect.out" || fail "the link does not show the RSSI"
grep -q "zorv-home-net" "$dir/log.txt" && fail "the passphrase reached the log"

status=0
wifi wrong.out connect ZorvHome --passphrase not-the-one || status=$?
[ "$status" -eq 1 ] || fail "a wrong passphrase exited $status, not 1"
grep -q "authentication failed" "$dir/wrong.out" || fail "a wrong passphrase was not named"
stop_sim

cat >"$dir/world.json" <<'JSON'
{
  "mac": "02:00:5e:10:00:01",
  "access_points": [
    {"ssid": "Lab", "security": "wpa3", "passphrase": "lab-secret", "channel": 11, "rssi": -70}
  ]
}
JSON
start_sim --scenario "$dir/world.json"
wifi mac.out mac || fail "zoz-host wifi mac failed"
grep -q "^02:00:5e:10:00:01$" "$dir/mac.out" || fail "the scenario's MAC did not reach the host"
wifi scan2.out scan || fail "zoz-host wifi scan failed on the scenario's world"
grep -Eq "^Lab +wpa3 +-70 dBm$" "$dir/scan2.out" || fail "the scenario's access point was not heard"
grep -q "ZorvHome" "$dir/scan2.out" && fail "the default world was there beside the scenario's"
stop_sim

# With zoz-host up holding the link, a status asked by a later process sees the connection an earlier one made.
start_sim
timeout -k 5 60 "$host" --port "unix:$dir/uart0.sock" --wait 10 up --detach >"$dir/up.out" 2>&1 || fail "zoz-host up failed"
wifi connect2.out connect ZorvHome --passphrase zorv-home-net || fail "zoz-host wifi connect through up failed"
wifi status.out status || fail "zoz-host wifi status failed"
grep -Eq "^connected to ([0-9a-f]{2}:){5}[0-9a-f]{2}, channel 6, RSSI -61 dBm$" "$dir/status.out" ||
    fail "the status asked later did not show the connection"
timeout -k 5 20 "$host" --port "unix:$dir/uart0.sock" down >/dev/null 2>&1 || fail "zoz-host down failed"
echo "PASS"
