#!/bin/sh
# zoz-host up against zoz-sim in real time: one link shared by commands running at once (input and monitor
# in the background, shell lines and lights in the foreground) without a power cycle; shell scripting (a
# refused line, piped lines, --timeout on top, plain output in a pipe); the Cli channel held by one shell at
# a time; down ending it all; then a second host refused by zoz-sim with a clear line, and a crash ending
# zoz-sim's run with its last line.
# Usage: zoz_host_up_peer.sh ZOZ_SIM ZOZ_HOST
set -eu
sim=$1
host=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/zoz-up-peer.XXXXXX")
export XDG_RUNTIME_DIR="$dir"  # this test's own zoz-host up, whatever else runs on the machine
port="unix:$dir/uart0.sock"
sim_pid=""
bg_pids=""

cleanup() {
    timeout 5 "$host" --port "$port" down >/dev/null 2>&1 || true
    for p in $bg_pids $sim_pid; do kill "$p" 2>/dev/null || true; done
    rm -rf "$dir"
}
trap cleanup EXIT INT TERM

fail() {
    echo "FAIL: $1" >&2
    for f in up.err input.out input.err monitor.out shell.out shell.err top.out top.err busy.err link.err sim.err \
        log.txt; do
        [ -f "$dir/$f" ] || continue
        echo "--- $f ---" >&2
        tail -n 25 "$dir/$f" >&2
    done
    for f in "$dir"/zoz-host/*.log; do
        [ -f "$f" ] && { echo "--- up's log ---" >&2; tail -n 25 "$f" >&2; }
    done
    exit 1
}

# Waits up to 20 s for FILE to hold TEXT.
wait_for() {
    for _ in $(seq 200); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    fail "$3"
}

h() {
    timeout -k 5 30 "$host" --port "$port" --wait 10 "$@"
}

"$sim" --uart0 "$port" --log "$dir/log.txt" >/dev/null 2>"$dir/sim.err" &
sim_pid=$!

h up --detach 2>"$dir/up.err" || fail "zoz-host up --detach failed"
grep -q "up: link up on $port" "$dir/up.err" || fail "up --detach did not say the link is up"

# Two commands that run until stopped, side by side with everything below.
timeout -s INT 60 "$host" --port "$port" input >"$dir/input.out" 2>"$dir/input.err" &
bg_pids="$bg_pids $!"
timeout -s INT 60 "$host" --port "$port" monitor --channel StatusLights >"$dir/monitor.out" 2>"$dir/monitor.err" &
monitor_pid=$!
bg_pids="$bg_pids $monitor_pid"
wait_for "$dir/input.err" "showing input events" "zoz-host input did not start through up"
wait_for "$dir/monitor.err" "showing channel StatusLights" "zoz-host monitor did not start through up"

[ "$(h shell -c 'echo hi' 2>"$dir/shell.err")" = "hi" ] || fail "shell -c 'echo hi' did not print hi"
grep -q "using zoz-host up" "$dir/shell.err" || fail "shell -c did not go through up"

status=0
h shell -c nope >"$dir/shell.out" 2>"$dir/shell.err" || status=$?
[ "$status" -eq 1 ] || fail "an unknown command exited $status, not 1"
grep -q "could not find command \`nope\`" "$dir/shell.err" || fail "the refusal was not said"

printf 'echo one\nuptime\necho two\n' | h shell >"$dir/shell.out" 2>"$dir/shell.err" || fail "piped lines failed"
[ "$(sed -n 1p "$dir/shell.out")" = "one" ] || fail "the first piped line"
sed -n 2p "$dir/shell.out" | grep -q "^Uptime: " || fail "the second piped line"
[ "$(sed -n 3p "$dir/shell.out")" = "two" ] || fail "the third piped line"

# top runs until Ctrl+C; --timeout types it. In a pipe, no escape codes.
start=$(date +%s)
h shell -c top --timeout 1 >"$dir/top.out" 2>"$dir/top.err" || fail "shell -c top --timeout 1 failed"
[ $(($(date +%s) - start)) -le 8 ] || fail "top --timeout 1 took more than 8 s"
grep -q "^Threads: " "$dir/top.out" || fail "top printed no snapshot"
if grep -q "$(printf '\033')" "$dir/top.out"; then fail "escape codes in piped output"; fi

# Ctrl+C on zoz-host is Ctrl+C on the chip: the command stops and the session ends (the chip logs its end).
ended=$(grep -c "ProtocolDisconnect" "$dir/log.txt")
status=0
timeout --preserve-status -s INT 2 "$host" --port "$port" shell -c top >/dev/null 2>&1 || status=$?
[ "$status" -eq 130 ] || fail "shell -c top stopped by Ctrl+C exited $status, not 130"
for _ in $(seq 50); do [ "$(grep -c "ProtocolDisconnect" "$dir/log.txt")" -gt "$ended" ] && break; sleep 0.1; done
[ "$(grep -c "ProtocolDisconnect" "$dir/log.txt")" -gt "$ended" ] || fail "Ctrl+C left the chip's session running"

# The Cli channel is one session on the chip: a second shell is refused while the first runs.
h shell -c top --timeout 4 >/dev/null 2>&1 &
first_shell=$!
sleep 1.5
status=0
h shell -c uptime >/dev/null 2>"$dir/busy.err" || status=$?
[ "$status" -eq 8 ] || fail "a second shell at once exited $status, not 8"
grep -q "is using the chip's Cli channel" "$dir/busy.err" || fail "the second shell was not told why"
wait "$first_shell" || fail "the first shell did not end well"

h lights preset blink orange --brightness 40 >"$dir/lights.out" 2>&1 || fail "lights failed"
grep -q "status LED set to blink in #ffa500 (255,165,0) at 40 % brightness" "$dir/lights.out" ||
    fail "lights did not confirm what it set"
wait_for "$dir/monitor.out" "-> StatusLights *6  00 04 00 a5 ff ff" "monitor did not see the preset through up"
grep -q -- "-> StatusLights *6  01 28 " "$dir/monitor.out" || fail "monitor did not see the brightness first"

# One host the whole time: one power-on.
grep -q "power-cycling" "$dir/sim.err" && fail "a command power-cycled the chip"
[ "$(grep -c "Startup complete" "$dir/log.txt")" -eq 1 ] || fail "the chip booted more than once"

h down 2>"$dir/down.err" || fail "zoz-host down failed"
for _ in $(seq 100); do kill -0 "$monitor_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$monitor_pid" 2>/dev/null && fail "monitor kept running after down"
grep -q "zoz-host down stopped zoz-host up" "$dir/monitor.err" || fail "monitor was not told that up stopped"

# Without up, a second host finds the chip taken and is told so.
timeout -s INT 8 "$host" --port "$port" --wait 10 link >/dev/null 2>"$dir/link.err" &
link_pid=$!
wait_for "$dir/link.err" "keeping the link up" "a direct link did not come up after down"
status=0
h link >/dev/null 2>"$dir/busy.err" || status=$?
[ "$status" -eq 8 ] || fail "a second host exited $status, not 8"
grep -q "another host is already connected to the chip on $port" "$dir/busy.err" || fail "the second host was not told"
wait "$link_pid" || true

# A crash: zoz-sim's run ends with exit 3 and says so last.
h shell -c crash >/dev/null 2>&1 || true
status=0
for _ in $(seq 100); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
wait "$sim_pid" || status=$?
sim_pid=""
[ "$status" -eq 3 ] || fail "zoz-sim exited $status after the crash, not 3"
tail -n 1 "$dir/sim.err" | grep -q "^zoz-sim: stopped after .* s simulated (.* s wall), exit 3 (the chip halted)$" ||
    fail "zoz-sim's last line does not say how the run ended"
[ -e "$dir/uart0.sock" ] && fail "zoz-sim left its socket behind"
echo "PASS"
