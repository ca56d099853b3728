#!/bin/sh
# A real Matter controller (matter.js, tests/peers/matter_controller.mjs) commissions the chip on a Linux
# link: zoz-sim's TAP air in a "lan" namespace with router advertisements, the controller in that
# namespace. The chip's key store gets the test setup records and attestation chain (matter_peer_common.sh);
# `zoz-host matter commission` prints the manual code, whose passcode the controller uses. The controller
# must discover the chip by DNS-SD, fail PASE with a wrong passcode, commission with the right one, read
# Basic Information and toggle On/Off on endpoint 1 while `zoz-host matter follow` prints each switch
# state; then `zoz-host matter switch` sets the switch and the controller's subscription must report it.
# With MATTER_PEER_STEPS=commission it stops after commissioning and prints the chip's heap figures (the
# commissioning benchmark runs it so).
# Usage: zoz_host_matter_peer.sh ZOZ_SIM ZOZ_HOST CONTROLLER_DIR   (the dir holds the script and node_modules)
set -eu
steps=${MATTER_PEER_STEPS:-all}
sim=$1
host=$2
controller=$3
here=$(dirname "$0")
. "$here/peer_common.sh"
. "$here/net_ns.sh"
. "$here/matter_provision.sh"
. "$here/matter_peer_common.sh"
peer_begin matter sim.err log1.txt controller.out follow.out commission.out provision.err dnsmasq.out
matter_peer_begin
matter_peer_provision

# The node takes the host's Initialization within 5 s of boot.
matter_peer_boot 1
zh matter init --cd "$dir/cd.der" >"$dir/commission.out" 2>&1 && zh matter commission >>"$dir/commission.out" 2>&1 || fail "zoz-host matter init or commission failed"
manual=$(sed -n 's/^Manual code: //p' "$dir/commission.out" | tr -d '-')
[ -n "$manual" ] || fail "zoz-host matter commission printed no manual code"
passcode=$(matter_peer_passcode "$manual")
echo "manual code $manual: passcode $passcode"
zh matter follow >"$dir/follow.out" 2>&1 &
follow_pid=$!
matter_peer_wifi

# The controller; the host sets the switch when it asks.
wrong=""
[ "$steps" = all ] && wrong="--wrong-passcode $((passcode == 11111111 ? 22222222 : 11111111))"
# shellcheck disable=SC2086
matter_peer_controller store controller.out --discriminator 3840 --passcode "$passcode" $wrong \
    --steps "$steps" --timeout 60 &
controller_pid=$!
switched=""
while kill -0 "$controller_pid" 2>/dev/null; do
    if [ -z "$switched" ] && wanted=$(sed -n 's/^WAIT host-switch //p' "$dir/controller.out") && [ -n "$wanted" ]; then
        zh matter switch "$wanted" >/dev/null 2>&1 || fail "zoz-host matter switch $wanted failed"
        switched=$wanted
    fi
    sleep 0.2
done
wait "$controller_pid" && result=0 || result=$?
three_states() { [ "$(grep -c '^switch \(on\|off\)' "$dir/follow.out")" -ge 3 ]; }
matter_peer_until three_states || true
kill "$follow_pid" 2>/dev/null || true
grep -E "^(STEP|FAIL)" "$dir/controller.out" || true
[ "$result" -eq 0 ] || fail "the controller failed a step"

if [ "$steps" = commission ]; then
    matter_peer_step controller.out commission
    # The heap's low-water mark since boot: the commissioning's peak, as start-up needs less.
    zh shell -c free 2>/dev/null | grep -E "^(Total|Minimum) heap size" || fail "the shell's free command failed"
    matter_peer_power_off
    echo "PASS"
    exit 0
fi
# Every step passed; the host saw the toggles and its own switch as states.
for step in discover wrong-passcode commission connect basic-information toggle host-switch; do
    matter_peer_step controller.out $step
done
grep -q 'vendor="Zoz Labs"' "$dir/controller.out" || fail "Basic Information did not carry the vendor name from the key store"
[ "$(grep -c '^switch \(on\|off\)' "$dir/follow.out")" -ge 3 ] ||
    fail "zoz-host matter follow did not print a switch state for each toggle and the host's switch"
grep -q "^switch $switched" "$dir/follow.out" || fail "zoz-host matter follow did not print the host's switch $switched"
grep -q "^commissioning started" "$dir/follow.out" && grep -q "^commissioning complete" "$dir/follow.out" ||
    fail "zoz-host matter follow did not print the commissioning's start and completion"
matter_peer_power_off
echo "PASS"
