#!/bin/sh
# zoz-host against zoz-sim in real time over a Unix socket: the link comes up and heartbeats flow both ways for
# 12 s; when zoz-host goes away the chip reports the silent host at its next transmission; a new host
# power-cycles the chip and a zoz-host send round trip (a shell Spawn on the Cli channel) gets the greeting.
# Usage: zoz_host_link_peer.sh ZOZ_SIM ZOZ_HOST
set -eu
sim=$1
host=$2
. "$(dirname "$0")/peer_common.sh"
peer_begin link link.out send.out sim.err log.txt

"$sim" --uart0 "unix:$dir/uart0.sock" --log "$dir/log.txt" >/dev/null 2>"$dir/sim.err" &
sim_pid=$!

# 13 s of link, then Ctrl+C: zoz-host ends cleanly.
timeout -k 5 -s INT 13 "$host" --port "unix:$dir/uart0.sock" --wait 10 link >"$dir/link.out" 2>&1 || true
grep -q "link up" "$dir/link.out" || fail "the link did not come up"
[ "$(grep -c "heartbeat from the chip" "$dir/link.out")" -ge 3 ] || fail "fewer than 3 heartbeats from the chip in 12 s"
grep -q "chip opened channel Cli (4)" "$dir/link.out" || fail "the chip did not open the Cli channel"
grep -q "Other side is not responding" "$dir/log.txt" && fail "the chip lost the host while it was there"

# The host is gone: the next heartbeat (at most 5 s away) cannot leave, and 1 s later the chip says so.
for _ in $(seq 80); do
    grep -q "Other side is not responding" "$dir/log.txt" && break
    sleep 0.1
done
grep -q "Other side is not responding" "$dir/log.txt" || fail "the chip did not notice the host leaving"

# A new host power-cycles the chip; a Spawn on the Cli channel brings the shell's greeting back.
timeout -k 5 60 "$host" --port "unix:$dir/uart0.sock" --wait 10 send --ready-timeout 10 --listen 2 Cli 00 >"$dir/send.out" 2>&1 ||
    fail "zoz-host send failed"
grep -q "power-cycling the chip" "$dir/sim.err" || fail "the new host did not power-cycle the chip"
# The greeting comes back as Data messages (status byte: type 2, length in the low bits); how the chip
# splits it depends on real time, so only the first, full one is certain: 0xBF, 63 bytes.
grep -q "<- Cli *64  bf " "$dir/send.out" || fail "no full Data message of the greeting on the Cli channel"
[ "$(grep -c "<- Cli" "$dir/send.out")" -ge 3 ] || fail "the greeting came back short"
echo "PASS"
