#!/bin/sh
# The Matter node's life with real controllers (matter.js): controller A commissions the chip; the host
# sets the start-up mode to on and the switch off; A opens a window and controller B commissions the chip
# on a second fabric, then removes itself; the host sees the fabric counts 1, 2, 1. The chip is power-cycled
# with its flash kept: A reconnects over CASE without commissioning and finds the light on (start-up mode).
# `zoz-host matter reset --yes` counts the fabrics down to 0, and controller C commissions the chip again
# with the same codes.
# Usage: zoz_host_matter_life_peer.sh ZOZ_SIM ZOZ_HOST CONTROLLER_DIR
set -eu
sim=$1
host=$2
controller=$3
here=$(dirname "$0")
. "$here/peer_common.sh"
. "$here/net_ns.sh"
. "$here/matter_provision.sh"
. "$here/matter_peer_common.sh"
peer_begin matter-life sim.err log1.txt log2.txt follow1.out follow2.out a.out b.out c.out reset.out up.err dnsmasq.out
matter_peer_begin
matter_peer_provision

# Fabric counts and switch states as the host saw them, one per line.
counts() { sed -n 's/^fabrics //p' "$dir/$1" | tr '\n' ' ' | sed 's/ $//'; }
counts_are() { [ "$(counts "$1")" = "$2" ]; }

# First boot: A commissions, opens a window for B; B commissions, then leaves.
matter_peer_boot 1
zh matter init --cd "$dir/cd.der" >"$dir/init1.out" 2>&1 || fail "zoz-host matter init failed"
zh matter follow >"$dir/follow1.out" 2>&1 &
follow_pid=$!
zh matter commission >"$dir/commission.out" 2>&1 || fail "zoz-host matter commission failed"
manual=$(sed -n 's/^Manual code: //p' "$dir/commission.out" | tr -d '-')
passcode=$(matter_peer_passcode "$manual")
matter_peer_wifi
matter_peer_controller a a.out --steps commission --passcode "$passcode" --timeout 60 ||
    fail "controller A could not commission the chip"
zh matter startup on >/dev/null 2>&1 || fail "zoz-host matter startup on failed"
# On, then off: the light is off at the power cut, so coming back on shows the start-up mode at work.
zh matter switch on >/dev/null 2>&1 || fail "zoz-host matter switch on failed"
zh matter switch off >/dev/null 2>&1 || fail "zoz-host matter switch off failed"
matter_peer_controller a a-window.out --steps open-window --timeout 60 || fail "controller A could not open a window"
window=$(sed -n 's/^WINDOW //p' "$dir/a-window.out")
matter_peer_controller b b.out --steps commission --pairing-code "$window" --label "zoz peer test B" --timeout 60 ||
    fail "controller B could not commission the chip on a second fabric"
matter_peer_controller b b-remove.out --steps remove --timeout 60 || fail "controller B could not remove its fabric"
matter_peer_until counts_are follow1.out "1 2 1" || true
kill "$follow_pid" 2>/dev/null || true
[ "$(counts follow1.out)" = "1 2 1" ] ||
    fail "the host saw the fabric counts \"$(counts follow1.out)\", not \"1 2 1\" (A, B, B removed)"
[ "$(sed -n 's/^switch //p' "$dir/follow1.out" | tr '\n' ' ')" = "on off " ] ||
    fail "the host's switch on and off were not mirrored back as \"switch on\", \"switch off\" (see follow1.out)"

# Power cycle with the flash kept: A reaches the node over CASE; the light is on per the start-up mode.
matter_peer_power_off
matter_peer_boot 2
zh matter init --cd "$dir/cd.der" >"$dir/init2.out" 2>&1 || fail "zoz-host matter init after the power cycle failed"
zh matter follow >"$dir/follow2.out" 2>&1 &
follow_pid=$!
matter_peer_wifi
matter_peer_controller a a-reconnect.out --steps reconnect --expect-onoff on --timeout 60 ||
    fail "controller A did not reconnect over CASE after the power cycle (or the light was not on)"

# Factory reset: the counts go down to 0; the same codes commission the chip again.
zh matter reset --yes >"$dir/reset.out" 2>&1 || fail "zoz-host matter reset failed"
matter_peer_until counts_are follow2.out "0" || true
[ "$(counts follow2.out)" = "0" ] ||
    fail "the host saw the fabric counts \"$(counts follow2.out)\" at the reset, not \"0\""
zh matter commission >"$dir/commission2.out" 2>&1 || fail "zoz-host matter commission after the reset failed"
[ "$(sed -n 's/^Manual code: //p' "$dir/commission2.out" | tr -d '-')" = "$manual" ] ||
    fail "the manual code changed with the reset"
matter_peer_controller c c.out --steps commission --passcode "$passcode" --timeout 60 ||
    fail "controller C could not commission the chip after the reset"
kill "$follow_pid" 2>/dev/null || true
grep -E "^(STEP|FAIL)" "$dir"/a*.out "$dir"/b*.out "$dir"/c.out || true
matter_peer_power_off
echo "PASS"
