#!/bin/sh
# zoz-host shell in a real terminal (a tmux pane) against zoz-sim in real time: a line and its output, the
# history on Up, Tab completion, Ctrl+] to leave, and the terminal back in cooked mode afterwards; then the
# same session through zoz-host up while zoz-host input runs beside it.
# Usage: zoz_host_shell_peer.sh ZOZ_SIM ZOZ_HOST
set -eu
sim=$1
host=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/zoz-shell-peer.XXXXXX")
tmux_server="zoz-shell-peer-$$"
sim_pid=""

export XDG_RUNTIME_DIR="$dir"  # this test's own zoz-host up

cleanup() {
    timeout 5 "$host" --port "unix:$dir/uart0.sock" down >/dev/null 2>&1 || true
    tmux -L "$tmux_server" kill-server 2>/dev/null || true
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
    rm -rf "$dir"
}
trap cleanup EXIT INT TERM

fail() {
    echo "FAIL: $1" >&2
    echo "--- screen ---" >&2
    tmux -L "$tmux_server" capture-pane -p -t peer >&2 || true
    echo "--- zoz-sim ---" >&2
    tail -n 30 "$dir/sim.out" >&2 || true
    tail -n 30 "$dir/log.txt" >&2 || true
    exit 1
}

screen() {
    tmux -L "$tmux_server" capture-pane -p -t peer
}

# Waits up to 30 s for the screen to satisfy the grep arguments.
wait_screen() {
    what=$1
    shift
    for _ in $(seq 300); do
        if screen | grep -q "$@"; then return 0; fi
        sleep 0.1
    done
    fail "$what"
}

keys() {
    tmux -L "$tmux_server" send-keys -t peer "$@"
}

"$sim" --uart0 "unix:$dir/uart0.sock" --log "$dir/log.txt" --flash "$dir/flash.bin" >"$dir/sim.out" 2>&1 &
sim_pid=$!

tmux -L "$tmux_server" -f /dev/null new-session -d -s peer -x 160 -y 50 \
    "env -i PATH=/usr/bin:/bin TERM=xterm XDG_RUNTIME_DIR=$dir sh"
keys -l "'$host' --port 'unix:$dir/uart0.sock' --wait 30 shell"
keys Enter
# tmux drops the blank at the end of a line: the prompt reads "917>:" on screen
wait_screen "the prompt after the greeting" -F "917>:"

keys -l "echo hi"
keys Enter
wait_screen "the output of echo hi" -x "hi"

keys Up
wait_screen "the history on Up" -F "917>: echo hi"
keys Enter
[ "$(screen | grep -c -x 'hi')" -ge 1 ] || fail "first hi gone"
for _ in $(seq 300); do
    [ "$(screen | grep -c -x 'hi')" -ge 2 ] && break
    sleep 0.1
done
[ "$(screen | grep -c -x 'hi')" -ge 2 ] || fail "the repeated echo hi"

keys -l "upt"
keys Tab
wait_screen "uptime completed by Tab" -F "917>: uptime"
keys Enter
wait_screen "the output of uptime" -F "Uptime: "

keys C-]
wait_screen "leaving with Ctrl+]" -F "left the session"

keys -l "stty -a"
keys Enter
wait_screen "stty -a output" -e "icanon"
settings=$(screen)
for flag in icanon echo isig; do
    echo "$settings" | grep -q -- "-$flag\b" && fail "the terminal stayed raw: -$flag"
done
echo "$settings" | grep -q -E "(^| )icanon( |$)" || fail "icanon not set"

# The same session through zoz-host up, with zoz-host input running beside it on the same link.
timeout 30 "$host" --port "unix:$dir/uart0.sock" --wait 10 up --detach 2>"$dir/up.err" || fail "zoz-host up --detach"
timeout -s INT 30 "$host" --port "unix:$dir/uart0.sock" input >"$dir/input.out" 2>&1 &
input_pid=$!
keys -l "clear; '$host' --port 'unix:$dir/uart0.sock' shell"
keys Enter
# The line that says so comes after `clear`, so waiting for it first keeps the previous session's prompt
# from passing for this one.
wait_screen "the shell going through up" -F "using zoz-host up"
wait_screen "the prompt through up" -F "917>:"
keys -l "echo through up"
keys Enter
wait_screen "the output of echo through up" -x "through up"
keys C-]
wait_screen "leaving the session through up" -F "left the session"
kill -0 "$input_pid" 2>/dev/null || fail "zoz-host input did not keep running beside the shell"
kill -INT "$input_pid"
# up's own connection came after the first shell's: one power cycle, none for the commands through it.
[ "$(grep -c "power-cycling" "$dir/sim.out")" -eq 1 ] || fail "a command through up power-cycled the chip"
echo "PASS"
