#!/bin/sh
# zoz-host provision, tls, backup and info against zoz-sim in real time, checked with OpenSSL: provisioning
# with a test CA made here; tls cert verifies against the CA, tls sign verifies with the certificate's key;
# tls connect completes a TLS 1.3 handshake with openssl s_server, which verifies the chip's certificate as
# the client's (and refuses it when it trusts another CA); a backup read of the provisioned chip, a wipe and a backup write restore the key store byte for byte and
# signing works again.
# Usage: zoz_host_tls_peer.sh ZOZ_SIM ZOZ_HOST
set -eu
sim=$1
host=$2
. "$(dirname "$0")/peer_common.sh"
peer_begin tls out.txt err.txt sim.err openssl.txt server.out server.err log.txt

"$sim" --uart0 "unix:$dir/uart0.sock" --log "$dir/log.txt" --flash "$dir/flash.bin" >/dev/null 2>>"$dir/sim.err" &
sim_pid=$!

# Every zoz-host command power-cycles the chip; the key store lives on in the flash file.
zh() {
    timeout -k 5 90 "$host" --port "unix:$dir/uart0.sock" --wait 10 "$@" >"$dir/out.txt" 2>"$dir/err.txt"
}

# A test CA, made here and thrown away with the directory.
openssl ecparam -name prime256v1 -genkey -noout -out "$dir/ca.key" 2>"$dir/openssl.txt"
openssl req -new -x509 -key "$dir/ca.key" -subj "/CN=zoz test CA" -days 2 -out "$dir/ca.pem" 2>>"$dir/openssl.txt"

# A TLS server on this machine with a certificate from the test CA, for tls connect.
openssl ecparam -name prime256v1 -genkey -noout -out "$dir/server.key" 2>>"$dir/openssl.txt"
openssl req -new -key "$dir/server.key" -subj "/CN=localhost" -out "$dir/server.csr" 2>>"$dir/openssl.txt"
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$dir/server.ext"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -days 2 -extfile "$dir/server.ext" \
    -out "$dir/server.pem" 2>>"$dir/openssl.txt"
mkfifo "$dir/server.in"

# s_server for one connection, demanding a client certificate that chains to $1; its port in $server_port.
start_server() {
    timeout -k 5 60 openssl s_server -accept 127.0.0.1:0 -naccept 1 -tls1_3 -Verify 1 -verify_return_error \
        -CAfile "$1" -cert "$dir/server.pem" -key "$dir/server.key" \
        <"$dir/server.in" >"$dir/server.out" 2>"$dir/server.err" &
    server_pid=$!
    exec 3>"$dir/server.in" # s_server stops when its standard input ends
    server_port=""
    for _ in $(seq 50); do
        server_port=$(sed -n 's/^ACCEPT .*:\([0-9]*\)$/\1/p' "$dir/server.out")
        [ -n "$server_port" ] && return 0
        sleep 0.1
    done
    fail "openssl s_server did not start"
}

# No certificate yet: tls cert and tls connect fail and say why.
zh tls cert device && fail "tls cert succeeded without a certificate"
grep -q "is the key provisioned" "$dir/err.txt" || fail "tls cert's failure does not say what to do"
zh tls connect 127.0.0.1:9 && fail "tls connect succeeded without a certificate"
grep -q "not provisioned; run zoz-host provision" "$dir/err.txt" || fail "tls connect did not say the chip lacks a certificate"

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

# TLS 1.3 with the chip's certificate: s_server verifies it as the client's and gets the text.
start_server "$dir/ca.pem"
zh tls connect "127.0.0.1:$server_port" --ca-file "$dir/ca.pem" --send "hello from the chip" --listen 1 ||
    fail "tls connect failed"
exec 3>&-
wait "$server_pid" || true
grep -q "done: TLSv1.3, " "$dir/err.txt" || fail "tls connect did not show the TLS version"
grep -q "server: CN = localhost" "$dir/err.txt" || fail "tls connect did not show the server's subject"
grep -q "signed on the chip with key device" "$dir/err.txt" || fail "the chip did not sign the handshake"
grep -q "^subject=CN = zoz-device" "$dir/server.out" || fail "s_server did not get the chip's certificate"
grep -q "^depth=0 CN = zoz-device" "$dir/server.err" && grep -q "^verify return:1" "$dir/server.err" ||
    fail "s_server did not verify the chip's certificate"
grep -q "^hello from the chip" "$dir/server.out" || fail "s_server did not get the text sent"
grep -q "SignMessage OK" "$dir/log.txt" || fail "the chip's log shows no signing"
zh tls connect "127.0.0.1:$server_port" --ca-file "$dir/ca.pem" && fail "tls connect succeeded with no server"
grep -q "Connection refused; is the server running" "$dir/err.txt" || fail "a refused connection was not said so"

# A server that trusts another CA refuses the chip's certificate; a client that does not trust the server
# stops before its certificate is shown.
openssl ecparam -name prime256v1 -genkey -noout -out "$dir/other.key" 2>>"$dir/openssl.txt"
openssl req -new -x509 -key "$dir/other.key" -subj "/CN=other CA" -days 2 -out "$dir/other.pem" 2>>"$dir/openssl.txt"
start_server "$dir/other.pem"
echo hello | zh tls connect "127.0.0.1:$server_port" --ca-file "$dir/ca.pem" && fail "a refusing server was not said so"
exec 3>&-
wait "$server_pid" || true
grep -q "refused the chip's certificate (.*unknown ca" "$dir/err.txt" || fail "the server's refusal was not explained"
start_server "$dir/ca.pem"
zh tls connect "127.0.0.1:$server_port" --ca-file "$dir/other.pem" && fail "an untrusted server was accepted"
exec 3>&-
wait "$server_pid" || true
grep -q "server's certificate at .* did not verify" "$dir/err.txt" || fail "an untrusted server was not said so"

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
