#!/bin/sh
# zoz-host provision --matter and zoz-host matter against zoz-sim in real time, checked with OpenSSL: a test
# PAA and PAI made here; the chip's attestation chain read back from its key store verifies up to the PAA,
# the certificate holds the public key of the chip's own (wrapped) attestation key, the store ends
# read-only and a second run changes nothing; a certification declaration made with openssl cms verifies
# and the node starts with it; the pairing codes the node makes from its provisioned records
# are the ones provisioning printed; the start-up modes hold across power cycles; the switch set through
# zoz-host up is what follow shows; reset asks, then clears a node without fabrics. No secret is printed.
# Usage: zoz_host_matter_provision_peer.sh ZOZ_SIM ZOZ_HOST
set -eu
sim=$1
host=$2
here=$(dirname "$0")
. "$here/peer_common.sh"
. "$here/matter_provision.sh"
peer_begin matter-provision provision.err provision.out out.txt err.txt follow.out openssl.out sim.err log.txt

port="unix:$dir/uart0.sock"
vid=FFF1
pid=8001
passcode=34567812
discriminator=2345

"$sim" --uart0 "$port" --log "$dir/log.txt" --flash "$dir/flash.bin" >/dev/null 2>>"$dir/sim.err" &
sim_pid=$!

# Every command with a link of its own power-cycles the chip; the key store and the node's state live on in
# the flash file.
zh() {
    timeout -k 5 90 "$host" --port "$port" --wait 10 "$@" >"$dir/out.txt" 2>"$dir/err.txt"
}
expect() {
    grep -q -- "$1" "$dir/out.txt" || fail "no \"$1\" in the output of the last command"
}
# The data rows of the last "crypto read" as raw bytes.
rows_to_file() {
    sed -n '/^key_data:/,/^Key /p' "$dir/out.txt" | grep '^[0-9a-f]\{8\}: ' | cut -d' ' -f2- | tr -d ' \r\n' |
        xxd -r -p >"$1"
}

matter_test_pai "$dir" $vid || fail "OpenSSL could not make the test PAA and PAI"

# Provisioning refuses a PAI of another vendor before writing anything.
matter_provision "$host" "$port" "$dir" FFF2 $pid $passcode $discriminator &&
    fail "provisioning accepted a PAI of another vendor"
grep -q "the PAI is for vendor FFF1, not FFF2" "$dir/provision.err" || fail "the vendor mismatch was not said"

matter_provision "$host" "$port" "$dir" $vid $pid $passcode $discriminator --vendor-name "Zoz Labs" \
    --product-name "Zoz desk light" --serial-number ZOZ-0001 --manufacturing-date 2026-12-01 ||
    fail "zoz-host provision --matter failed"
grep -q "provision 8/8: provisioned" "$dir/provision.err" || fail "provisioning did not show its steps"
grep -q "^Matter discriminator: $discriminator$" "$dir/provision.out" || fail "no discriminator printed"
qr=$(sed -n 's/^QR code: *//p' "$dir/provision.out")
manual=$(sed -n 's/^Manual code: //p' "$dir/provision.out")
[ -n "$qr" ] && [ -n "$manual" ] || fail "provisioning printed no pairing codes"
if grep -q "$passcode" "$dir/provision.out" "$dir/provision.err"; then fail "the passcode was printed"; fi
matter_provision "$host" "$port" "$dir" $vid $pid $passcode $discriminator || fail "the second run failed"
grep -q "nothing changed" "$dir/provision.err" || fail "a provisioned chip was not reported as such"

# The chain the node serves: DAC and PAI from the key store, verified up to the PAA.
zh shell -c "crypto read 0 13 1" || fail "reading the DAC failed"
rows_to_file "$dir/dac.der"
zh shell -c "crypto read 0 13 2" || fail "reading the PAI failed"
rows_to_file "$dir/pai.der"
openssl x509 -inform DER -in "$dir/dac.der" -out "$dir/dac.pem" 2>>"$dir/openssl.out" || fail "the DAC is not DER"
openssl x509 -inform DER -in "$dir/pai.der" -out "$dir/pai-read.pem" 2>>"$dir/openssl.out" || fail "the PAI is not DER"
cmp -s "$dir/pai-read.pem" "$dir/pai.pem" || fail "the stored PAI is not the one given"
openssl verify -CAfile "$dir/paa.pem" -untrusted "$dir/pai.pem" "$dir/dac.pem" >>"$dir/openssl.out" 2>&1 ||
    fail "the DAC does not verify up to the PAA"
openssl x509 -in "$dir/dac.pem" -noout -subject >"$dir/subject.txt"
grep -q "37244.2.1 = $vid, 1.3.6.1.4.1.37244.2.2 = $pid" "$dir/subject.txt" ||
    fail "the DAC does not name vendor $vid and product $pid: $(cat "$dir/subject.txt")"
# Its key is the chip's: the public half stored beside the attestation key, which is wrapped.
zh shell -c "crypto read 0 10 DAC" || fail "reading the attestation public key failed"
rows_to_file "$dir/key.pub"
openssl x509 -in "$dir/dac.pem" -noout -pubkey | openssl pkey -pubin -outform DER 2>>"$dir/openssl.out" |
    tail -c 65 >"$dir/dac.pub"
cmp -s "$dir/key.pub" "$dir/dac.pub" || fail "the DAC's key is not the chip's attestation key"
zh shell -c "crypto read 0 13 0" || fail "reading the attestation key's record failed"
expect "key_flags: 0x00000001"
zh shell -c "crypto protect" || fail "crypto protect failed"
expect "read-only"

# A certification declaration signed as CMS by a test signer, which OpenSSL verifies; the node takes it.
matter_test_cd "$dir" $vid $pid || fail "OpenSSL could not make the certification declaration"
openssl cms -verify -inform DER -in "$dir/cd.der" -certfile "$dir/cd_signer.pem" -noverify -binary \
    -out "$dir/cd.content" >>"$dir/openssl.out" 2>&1 || fail "the certification declaration does not verify"
cmp -s "$dir/cd.content" "$dir/cd.tlv" || fail "the certification declaration does not hold its content"

# The node's codes come from the provisioned passcode and discriminator.
zh matter commission --cd "$dir/cd.der" --json || fail "zoz-host matter commission failed"
expect '{"event":"backend_ready"}'
grep -q "\"qr_code\":\"$qr\",\"manual_code\":\"$manual\"" "$dir/out.txt" ||
    fail "the node's pairing codes differ from provisioning's ($qr, $manual)"

# Start-up modes, each seen at the next power-on (the first frame after init is the switch).
boot_switch() {
    zh matter init || fail "zoz-host matter init failed"
    head -n 1 "$dir/out.txt"
}
zh matter startup on || fail "startup on failed"
[ "$(boot_switch)" = "switch on" ] || fail "start-up mode on did not switch on at power-on"
zh matter startup off || fail "startup off failed"
[ "$(boot_switch)" = "switch off" ] || fail "start-up mode off did not switch off at power-on"
zh matter startup toggle || fail "startup toggle failed"
[ "$(boot_switch)" = "switch on" ] || fail "start-up mode toggle did not turn off into on"
[ "$(boot_switch)" = "switch off" ] || fail "start-up mode toggle did not turn on into off"
zh matter startup restore || fail "startup restore failed"
zh matter switch on || fail "switch on failed"
expect "switch on"
[ "$(boot_switch)" = "switch on" ] || fail "start-up mode restore did not bring the switch back on"

# Through zoz-host up: init once per boot, then the switch as follow shows it.
zh up --detach || fail "zoz-host up did not start"
zh matter init || fail "init through up failed"
expect "backend ready"
timeout -k 5 60 "$host" --port "$port" matter follow --json >"$dir/follow.out" 2>/dev/null &
follow_pid=$!
sleep 1
zh matter switch off || fail "switch off through up failed"
zh matter switch on || fail "switch on through up failed"
sleep 1
kill "$follow_pid" 2>/dev/null || true
wait "$follow_pid" 2>/dev/null || true
[ "$(tr -d '\n' <"$dir/follow.out")" = '{"event":"switch","state":"off"}{"event":"switch","state":"on"}' ] ||
    fail "follow did not show the switch off, then on: $(cat "$dir/follow.out")"
zh down || fail "zoz-host down failed"

# Reset asks first; with --yes it clears a node that has no fabrics.
zh matter reset </dev/null && fail "reset went ahead without confirmation"
grep -q "confirm with --yes" "$dir/err.txt" || fail "reset did not say how to confirm"
zh matter reset --yes || fail "zoz-host matter reset --yes failed"
grep -q "no fabrics to remove" "$dir/err.txt" || fail "reset did not say what it did"

# A declaration longer than the frame holds is refused on the host.
head -c 513 /dev/zero >"$dir/cd.der"
zh matter init --cd "$dir/cd.der" && fail "a 513-byte declaration was sent"
grep -q "at most 512 bytes" "$dir/err.txt" || fail "the declaration's size was not said"
echo "PASS"
