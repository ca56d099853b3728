#!/bin/sh
# zoz-host provision, tls, backup and info against zoz-sim in real time, checked with OpenSSL: provisioning
# with a test CA made here; tls cert verifies against the CA, tls sign verifies with the certificate's key;
# a backup read of the provisioned chip, a wipe and a backup write restore the key store byte for byte and
# signing works again.
# Usage: zoz_host_tls_peer.sh ZOZ_SIM ZOZ_HOST
set -eu
sim=$1
host=$2
. "$(dirname "$0")/peer_common.sh"
peer_begin tls out.txt err.txt sim.err openssl.txt log.txt

"$sim" --uart0 "unix:$dir/uart0.sock" --log "$dir/log.txt" --flash "$dir/flash.bin" >/dev/null 2>>"$dir/sim.err" &
sim_pid=$!

# Every zoz-host command power-cycles the chip; the key store lives on in the flash file.
zh() {
    timeout -k 5 90 "$host" --port "unix:$dir/uart0.sock" --wait 10 "$@" >"$dir/out.txt" 2>"$dir/err.txt"
}

# A test CA, made here and thrown away with the directory.
openssl ecparam -name prime256v1 -genkey -noout -out "$dir/ca.key" 2>"$dir/openssl.txt"
openssl req -new -x509 -key "$dir/ca.key" -subj "/CN=zoz test CA" -days 2 -out "$dir/ca.pem" 2>>"$dir/openssl.txt"

# No certificate yet: tls cert fails and says why.
zh tls cert device && fail "tls cert succeeded without a certificate"
grep -q "is the key provisioned" "$dir/err.txt" || fail "tls cert's failure does not say what to do"

# Factory provisioning, each step shown; a second run changes nothing.
zh provision --ca-key "$dir/ca.key" --ca-cert "$dir/ca.pem" --subject "CN=zoz-device, O=ZORV, C=SE" ||
    fail "provision failed"
grep -q "provision 7/7: provisioned" "$dir/err.txt" || fail "provision did not show its steps"
zh provision --ca-key "$dir/ca.key" --ca-cert "$dir/ca.pem" || fail "provision's second run failed"
grep -q "nothing changed" "$dir/err.txt" || fail "a provisioned chip was not reported as such"
zh shell -c "crypto protect" || fail "crypto protect failed"
grep -q "read-only" "$dir/out.txt" || fail "provision left the key store writable"

# Backups: sizes checked first, a wipe asks, a read-only store refuses the wipe.
zh backup read "$dir/image.bin" || fail "backup read failed"
grep -q "read 20480 bytes into" "$dir/out.txt" || fail "backup read did not give the byte count"
grep -q "20480/20480 bytes" "$dir/err.txt" || fail "backup read showed no progress"
zh backup wipe </dev/null && fail "backup wipe went on without confirmation"
grep -q "nothing wiped" "$dir/err.txt" || fail "backup wipe did not say why it stopped"
zh backup wipe --yes && fail "a read-only key store was wiped"
printf 'x' >"$dir/short.bin"
zh backup write "$dir/short.bin" && fail "backup write took a 1-byte image"
grep -q "exactly 20480" "$dir/err.txt" || fail "backup write did not say what size it needs"

zh tls cert device --pem || fail "tls cert failed"
cp "$dir/out.txt" "$dir/cert.pem"
openssl verify -CAfile "$dir/ca.pem" "$dir/cert.pem" >"$dir/openssl.txt" 2>&1 || fail "the certificate does not verify"
openssl x509 -in "$dir/cert.pem" -noout -subject | grep -q "CN *= *zoz-device" || fail "the certificate's subject is not the CSR's"
openssl x509 -in "$dir/cert.pem" -outform DER -out "$dir/device.der"
openssl x509 -in "$dir/cert.pem" -pubkey -noout >"$dir/pub.pem" 2>>"$dir/openssl.txt"
zh tls cert device || fail "tls cert (hex) failed"
[ "$(tr -d '\n' <"$dir/out.txt" | xxd -r -p | cmp - "$dir/device.der" && echo same)" = same ] ||
    fail "the hex certificate is not the one stored"

printf 'a message the chip signs for the host' >"$dir/msg.txt"
zh tls sign device "$dir/msg.txt" --out "$dir/sig.der" || fail "tls sign failed"
openssl dgst -sha256 -verify "$dir/pub.pem" -signature "$dir/sig.der" "$dir/msg.txt" >"$dir/openssl.txt" 2>&1 ||
    fail "the signature does not verify"
zh tls sign device - <"$dir/msg.txt" || fail "tls sign from standard input failed"
tr -d '\n' <"$dir/out.txt" | xxd -r -p >"$dir/sig2.der"
openssl dgst -sha256 -verify "$dir/pub.pem" -signature "$dir/sig2.der" "$dir/msg.txt" >"$dir/openssl.txt" 2>&1 ||
    fail "the hex signature does not verify"
head -c 801 /dev/zero >"$dir/long.bin"
zh tls sign device "$dir/long.bin" && fail "tls sign took an 801-byte message"

# A backup of the provisioned chip, a wipe, and the backup written back: byte for byte, and signing again.
zh backup read "$dir/before.bin" || fail "backup read of the provisioned chip failed"
zh shell -c "crypto protect 0" || fail "making the key store writable failed"
zh backup wipe --yes || fail "backup wipe failed"
zh tls sign device "$dir/msg.txt" && fail "signing worked on a wiped key store"
zh backup write "$dir/before.bin" || fail "restoring the backup failed"
zh backup read "$dir/after.bin" || fail "backup read after the restore failed"
cmp "$dir/before.bin" "$dir/after.bin" || fail "the restored key store differs from the backup"
zh tls sign device "$dir/msg.txt" --out "$dir/sig3.der" || fail "tls sign after the restore failed"
openssl dgst -sha256 -verify "$dir/pub.pem" -signature "$dir/sig3.der" "$dir/msg.txt" >"$dir/openssl.txt" 2>&1 ||
    fail "the signature after the restore does not verify"

# The information report, as lines and as JSON, and the shell's device_info.
zh info || fail "zoz-host info failed"
grep -q "^sl_mbr_variant  *01$" "$dir/out.txt" || fail "info lacks the boot record's MBR variant"
[ "$(wc -l <"$dir/out.txt")" -eq 27 ] || fail "info did not show 27 properties"
zh info --json || fail "zoz-host info --json failed"
grep -q '^{"sl_firmware_commit":"[0-9a-f]*",.*"sl_nwp_secureboot":"true",.*"sl_mbr_variant":"01"}$' "$dir/out.txt" ||
    fail "info --json is not the report"
zh shell -c device_info || fail "device_info failed"
grep -q "sl_enclave_valid *: false" "$dir/out.txt" || fail "device_info lacks the enclave line"
echo "PASS"
