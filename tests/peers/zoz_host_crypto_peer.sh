#!/bin/sh
# The "crypto" command through zoz-host shell -c against zoz-sim in real time, with the key store in a flash
# file: list, write and its duplicate, a CSR that OpenSSL verifies and whose key matches the stored public
# key, secrets never shown, the read-only store refusing writes across a restart of zoz-sim, bad input.
# Usage: zoz_host_crypto_peer.sh ZOZ_SIM ZOZ_HOST
set -eu
sim=$1
host=$2
. "$(dirname "$0")/peer_common.sh"
peer_begin crypto out.txt sim.err log.txt openssl.txt

start_sim() {
    "$sim" --uart0 "unix:$dir/uart0.sock" --log "$dir/log.txt" --flash "$dir/flash.bin" >/dev/null 2>>"$dir/sim.err" &
    sim_pid=$!
}

stop_sim() {
    kill "$sim_pid"
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
}

# Runs one shell line on the chip (each connection power-cycles it); the output lands in out.txt.
crypto() {
    timeout -k 5 60 "$host" --port "unix:$dir/uart0.sock" --wait 10 shell -c "crypto $1" >"$dir/out.txt" 2>&1 ||
        fail "zoz-host shell -c \"crypto $1\" failed"
}

expect() {
    grep -q -- "$1" "$dir/out.txt" || fail "no \"$1\" in the output of the last command"
}

# The data rows of a "crypto read" as raw bytes.
rows_to_file() {
    sed -n '/^key_data:/,/^Key /p' "$dir/out.txt" | grep '^[0-9a-f]\{8\}: ' | cut -d' ' -f2- | tr -d ' \r\n' |
        xxd -r -p >"$1"
}

start_sim
crypto "list 0"
expect "RET: 0"
grep -q "key:" "$dir/out.txt" && fail "a fresh flash file lists records"

key=00112233445566778899aabbccddeeff
crypto "write 0 0 1 0 16 $key"
expect "Key 0:0:1 write SUCCESS"
crypto "write 0 0 1 0 16 $key"
expect "Key 0:0:1 write ERROR: Duplicate key"
expect "RET: 1"
crypto "read 0 0 1"
expect "key_data: not shown (secret, 16 bytes)"
grep -q "00 11 22 33" "$dir/out.txt" && fail "a plain secret reached the shell"

crypto "gen_csr 0 7 0 CN=zoz-peer, O=ZORV, C=SE"
expect "Key 0:8:7 write private key SUCCESS"
crypto "read 0 11 7"
expect "key_type_name: VornHalCryptoKeyTypeCsrDerEcdsa256"
rows_to_file "$dir/csr.der"
openssl req -inform DER -in "$dir/csr.der" -noout -verify -subject >"$dir/openssl.txt" 2>&1 ||
    fail "OpenSSL does not accept the CSR"
grep -qi "verify OK" "$dir/openssl.txt" || fail "OpenSSL did not verify the CSR's signature"
grep -q "CN *= *zoz-peer" "$dir/openssl.txt" || fail "the CSR's subject is not the one asked for"

# The stored public key is the CSR's key (SubjectPublicKeyInfo of a P-256 point).
crypto "read 0 10 7"
rows_to_file "$dir/point.bin"
[ "$(wc -c <"$dir/point.bin")" -eq 65 ] || fail "the public key is not a 65-byte point"
{ printf '3059301306072a8648ce3d020106082a8648ce3d030107034200' | xxd -r -p; cat "$dir/point.bin"; } >"$dir/pub.der"
openssl pkey -pubin -inform DER -in "$dir/pub.der" -outform PEM -out "$dir/pub.pem" 2>"$dir/openssl.txt" ||
    fail "OpenSSL does not read the stored public key"
openssl req -inform DER -in "$dir/csr.der" -noout -pubkey >"$dir/csr_pub.pem" 2>>"$dir/openssl.txt"
cmp -s "$dir/pub.pem" "$dir/csr_pub.pem" || fail "the CSR carries another key than the stored public key"
# The private key is stored wrapped: its bytes are useless off this chip, so they may show.
crypto "read 0 8 7"
expect "key_flags: 0x00000001"

# Read-only survives a restart of zoz-sim (the mode lives in nvm3, in the flash file).
crypto "protect 1"
expect "Storage access mode is: read-only"
stop_sim
start_sim
crypto "protect"
expect "Storage access mode is: read-only"
crypto "write 0 0 2 0 16 $key"
expect "Key 0:0:2 write ERROR: Access denied"
crypto "wipe 0"
expect "Access denied"
crypto "list 0"
[ "$(grep -c "^key:" "$dir/out.txt")" -eq 4 ] || fail "the records did not survive the restart"
crypto "protect 0"
expect "Storage access mode is: read-write"
crypto "write 0 0 2 0 16 $key"
expect "Key 0:0:2 write SUCCESS"

crypto "read 0 0 zz"
expect "crypto read <partition> <type> <id: in HEX>"
expect "RET: 1"
echo "PASS"
