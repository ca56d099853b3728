#!/bin/sh
# Wall time of a whole commissioning of the chip by a real controller (matter.js) on the TAP air in
# real-time pacing (goal: 3 s), from PASE to CommissioningComplete, and the firmware heap's peak. Runs the
# peer test's set-up (tests/peers/zoz_host_matter_peer.sh) with MATTER_PEER_STEPS=commission.
# Usage: matter_commissioning.sh ZOZ_SIM ZOZ_HOST CONTROLLER_DIR
set -eu
here=$(dirname "$0")
out=$(mktemp)
trap 'rm -f "$out"' EXIT
echo "Matter commissioning by matter.js on the TAP air (records, Wi-Fi, then the controller; about a minute)..."
if ! MATTER_PEER_STEPS=commission "$here/../../tests/peers/zoz_host_matter_peer.sh" "$@" >"$out" 2>&1; then
    grep -E "^(STEP|FAIL)" "$out" >&2 || tail -n 20 "$out" >&2
    echo "matter_commissioning: no figure: the commissioning did not complete (see the steps above)" >&2
    exit 1
fi
grep -q "^SKIP" "$out" && { cat "$out"; exit 0; }
ms=$(sed -n 's/^STEP commission: ok node [0-9a-fx]* in \([0-9]*\) ms$/\1/p' "$out")
total=$(sed -n 's/^Total heap size: \([0-9]*\).*/\1/p' "$out")
lowest=$(sed -n 's/^Minimum heap size: \([0-9]*\).*/\1/p' "$out")
echo "commissioning: ${ms} ms wall (goal <= 3000 ms)"
echo "firmware heap peak: $((total - lowest)) of ${total} bytes"
