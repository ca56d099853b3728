#!/bin/sh
# A crash report read where a user reads it, on zoz-sim's standard output: zoz-host runs the shell's `crash`
# command, the chip halts, and the report ends with its last line ("System halted. Connect debugger for more
# info") before zoz-sim exits with status 3.
# Usage: zoz_sim_crash_report_peer.sh ZOZ_SIM ZOZ_HOST
set -eu
sim=$1
host=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/zoz-crash-peer.XXXXXX")
sim_pid=""
host_pid=""

cleanup() {
    if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; fi
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
    rm -rf "$dir"
}
trap cleanup EXIT INT TERM

fail() {
    echo "FAIL: $1" >&2
    for f in sim.out sim.err host.out; do
        echo "--- $f ---" >&2
        tail -n 30 "$dir/$f" >&2 || true
    done
    exit 1
}

"$sim" --uart0 "unix:$dir/uart0.sock" >"$dir/sim.out" 2>"$dir/sim.err" &
sim_pid=$!
timeout -k 5 30 "$host" --port "unix:$dir/uart0.sock" --wait 10 shell -c crash >"$dir/host.out" 2>&1 &
host_pid=$!

status=0
wait "$sim_pid" || status=$?
sim_pid=""
[ "$status" -eq 3 ] || fail "zoz-sim exited $status, expected 3 (the chip halted)"
grep -q "Crash CLI command invoked" "$dir/sim.out" || fail "no crash report on standard output"
last=$(tr -d '\r' <"$dir/sim.out" | grep -v '^$' | tail -n 1)
[ "$last" = "System halted. Connect debugger for more info" ] || fail "the report ends with \"$last\""
echo "PASS"
