#!/bin/sh
# A real Matter controller (matter.js, tests/peers/matter_controller.mjs) commissions the chip on a Linux
# link: zoz-sim's TAP air in a "lan" namespace with router advertisements, the controller in that
# namespace. The chip's key store gets the test setup records (passcode 20202021, discriminator 3840) and
# a test device attestation chain made here with OpenSSL; `zoz-host matter commission` prints the manual
# code, whose passcode the controller uses. The controller must discover the chip by DNS-SD, fail PASE
# with a wrong passcode, commission with the right one, read Basic Information and toggle On/Off on
# endpoint 1 while `zoz-host matter follow` prints each switch state; then `zoz-host matter switch` sets
# the switch and the controller's subscription must report it.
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
peer_begin matter sim.err log.txt controller.out follow.out commission.out crypto.out dnsmasq.out
net_ns_require
command -v dnsmasq >/dev/null || { echo "SKIP: needs dnsmasq (tools/deps.sh installs it)"; exit 0; }
command -v node >/dev/null || { echo "SKIP: needs Node.js (tools/deps.sh installs it)"; exit 0; }
[ -d "$controller/node_modules" ] || fail "no matter.js in $controller: build the zoz_matter_peer_controller target"

port="unix:$dir/uart0.sock"
air=zm$$
flash=$dir/flash.bin
zh() { "$host" --port "$port" "$@"; }

# The test attestation chain: a root, an intermediate and the device's certificate with its key.
vid=FFF1
pid=8000
openssl_chain() {
    cd "$dir"
    for name in paa pai dac; do openssl ecparam -name prime256v1 -genkey -noout -out $name.key; done
    openssl req -x509 -new -key paa.key -subj "/CN=Zoz test PAA" -days 3650 -out paa.pem \
        -addext basicConstraints=critical,CA:TRUE,pathlen:1 -addext keyUsage=critical,keyCertSign,cRLSign
    openssl req -new -key pai.key -subj "/CN=Zoz test PAI/1.3.6.1.4.1.37244.2.1=$vid" -out pai.csr
    printf 'basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n' >ca.ext
    openssl x509 -req -in pai.csr -CA paa.pem -CAkey paa.key -CAcreateserial -days 3650 -extfile ca.ext -out pai.pem
    openssl req -new -key dac.key -subj "/CN=Zoz test DAC/1.3.6.1.4.1.37244.2.1=$vid/1.3.6.1.4.1.37244.2.2=$pid" -out dac.csr
    printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n' >dac.ext
    openssl x509 -req -in dac.csr -CA pai.pem -CAkey pai.key -CAcreateserial -days 3650 -extfile dac.ext -out dac.pem
    openssl x509 -in pai.pem -outform DER -out pai.der
    openssl x509 -in dac.pem -outform DER -out dac.der
    # The raw 32-byte private key out of its SEC1 DER form (30 77 02 01 01 04 20 <key>).
    openssl ec -in dac.key -outform DER 2>/dev/null | tail -c +8 | head -c 32 >dac.raw
    cd - >/dev/null
}
openssl_chain >"$dir/openssl.out" 2>&1 || fail "OpenSSL could not make the test attestation chain"

hex() { xxd -p "$1" | tr -d '\n'; }
# Little-endian numbers, as the key store keeps them.
le() { printf "%0$(($2 * 2))x" "$1" | fold -w2 | tac | tr -d '\n'; }
crypto_write() {  # type id file-or-hex
    if [ -f "$3" ]; then data=$(hex "$3"); else data=$3; fi
    size=$((${#data} / 2))
    timeout -k 5 60 "$host" --port "$port" --wait 10 shell -c "crypto write 0 $1 $2 0 $size $data" >>"$dir/crypto.out" 2>&1 ||
        fail "crypto write $1 $2 failed"
    tail -n 3 "$dir/crypto.out" | grep -q "write SUCCESS" || fail "the key store refused record $1:$2"
}

# First power-on: the records into the flash file.
"$sim" --uart0 "$port" --flash "$flash" --log "$dir/log0.txt" >/dev/null 2>"$dir/sim.err" &
sim_pid=$!
printf 'SPAKE2P Key Salt' >"$dir/salt.bin"
echo "uWFwqugDNGiEck/po7KHwwMwwqZgN10XuyBajPGuyzUEV/iree4lOrao5GuwnlQ65CJzbeUB49s31EH+NEkg0JVI5MGCQGMMT/SRPFNRODm3wH/MBiehuFc6FJ/NH6Rmzw==" |
    base64 -d >"$dir/verifier.bin"
crypto_write 14 0 "$dir/salt.bin"
crypto_write 14 1 "$dir/verifier.bin"
crypto_write 14 2 "$(le 1000 4)"
crypto_write 14 3 "$(le 3840 2)"
crypto_write 14 4 "$(le 20202021 4)"
crypto_write 15 0 "$(le 0x$vid 2)"
crypto_write 15 1 "$(le 0x$pid 2)"
crypto_write 13 0 "$dir/dac.raw"
# The certificates are longer than a shell line: into an image of the key store, written back whole.
timeout -k 5 60 "$host" --port "$port" backup read "$dir/keys.img" >>"$dir/crypto.out" 2>&1 || fail "zoz-host backup read failed"
"$here/key_store_image.py" "$dir/keys.img" 13:1:"$dir/dac.der" 13:2:"$dir/pai.der" >>"$dir/crypto.out" 2>&1 ||
    fail "could not add the attestation certificates to the key-store image"
timeout -k 5 60 "$host" --port "$port" backup write "$dir/keys.img" >>"$dir/crypto.out" 2>&1 || fail "zoz-host backup write failed"
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true

# Second power-on on the TAP air; the node takes the host's Initialization within 5 s of boot.
cat >"$dir/world.json" <<'JSON'
{
  "mac": "02:00:5e:10:00:01",
  "access_points": [{"ssid": "Lab", "security": "wpa2", "passphrase": "lab-secret"}]
}
JSON
"$sim" --uart0 "$port" --flash "$flash" --scenario "$dir/world.json" --air "tap:$air" --log "$dir/log.txt" \
    >/dev/null 2>"$dir/sim.err" &
sim_pid=$!
zh --wait 10 up --detach 2>/dev/null || fail "zoz-host up did not start"
zh matter init >"$dir/commission.out" 2>&1 && zh matter commission >>"$dir/commission.out" 2>&1 || fail "zoz-host matter init or commission failed"
manual=$(sed -n 's/^Manual code: //p' "$dir/commission.out" | tr -d '-')
[ -n "$manual" ] || fail "zoz-host matter commission printed no manual code"
# The passcode out of the 11-digit manual code: digits 2-6 hold its low 14 bits, 7-10 the rest.
passcode=$(( ($(echo "$manual" | cut -c2-6 | sed 's/^0*//;s/^$/0/') & 0x3FFF) | ($(echo "$manual" | cut -c7-10 | sed 's/^0*//;s/^$/0/') << 14) ))
echo "manual code $manual: passcode $passcode"
zh matter follow >"$dir/follow.out" 2>&1 &
follow_pid=$!

net_ns_wait_link "$air" || fail "zoz-sim did not create its TAP interface"
net_ns_make lan
lan=$net_ns
net_ns_move_link "$air" "$lan" 2001:db8:77::1/64
ip netns exec "$lan" dnsmasq --no-daemon --conf-file=/dev/null --user=root --port=0 --no-resolv --no-hosts \
    --interface="$air" --bind-interfaces --enable-ra --dhcp-range=2001:db8:77::,ra-only,64 --ra-param="$air",5 \
    >"$dir/dnsmasq.out" 2>&1 &
zh wifi connect Lab --passphrase lab-secret >/dev/null 2>&1 || fail "the Wi-Fi connect failed"

# The controller, in the LAN's namespace; the host sets the switch when it asks.
mkdir "$dir/store"
wrong=""
[ "$steps" = all ] && wrong="--wrong-passcode $((passcode == 11111111 ? 22222222 : 11111111))"
(
    cd "$controller"
    # shellcheck disable=SC2086
    MATTER_STORAGE_PATH="$dir/store" MATTER_MDNS_NETWORKINTERFACE="$air" \
        ip netns exec "$lan" node matter_controller.mjs --discriminator 3840 --passcode "$passcode" $wrong \
        --steps "$steps" --timeout 60
) >"$dir/controller.out" 2>&1 &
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
kill "$follow_pid" 2>/dev/null || true
grep -E "^(STEP|FAIL)" "$dir/controller.out" || true
[ "$result" -eq 0 ] || fail "the controller failed a step"

if [ "$steps" = commission ]; then
    grep -q "^STEP commission: ok" "$dir/controller.out" || fail "no passed commissioning"
    # The heap's low-water mark since boot: the commissioning's peak, as start-up needs less.
    zh shell -c free 2>/dev/null | grep -E "^(Total|Minimum) heap size" || fail "the shell's free command failed"
    zh down >/dev/null 2>&1 || true
    echo "PASS"
    exit 0
fi
# Every step passed; the host saw the toggles and its own switch as states.
for step in discover wrong-passcode commission connect basic-information toggle host-switch; do
    grep -q "^STEP $step: ok" "$dir/controller.out" || fail "no passed step $step"
done
[ "$(grep -c '^switch \(on\|off\)' "$dir/follow.out")" -ge 3 ] ||
    fail "zoz-host matter follow did not print a switch state for each toggle and the host's switch"
grep -q "^switch $switched" "$dir/follow.out" || fail "zoz-host matter follow did not print the host's switch $switched"
zh down >/dev/null 2>&1 || true
echo "PASS"
