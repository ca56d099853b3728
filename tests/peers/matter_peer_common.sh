# The chip as a Matter node on a Linux link for the matter.js peer tests, sourced after peer_common.sh and
# net_ns.sh with $sim, $host and $controller set (zoz-sim, zoz-host, the controller's directory).
#
#   matter_peer_begin            checks the tools, makes the "lan" namespace ($lan) and names $port, $air, $flash
#   matter_peer_provision        first power-on off the air: the test setup records (passcode 20202021,
#                                discriminator 3840) and a test attestation chain made here with OpenSSL into
#                                the key store of $flash
#   matter_peer_boot N           powers the chip on with $flash, its air in $lan (router advertisements from
#                                dnsmasq), joins it through `zoz-host up`; logs in log<N>.txt
#   matter_peer_power_off        stops zoz-host up and the chip; $flash stays
#   matter_peer_wifi             joins the lab network
#   matter_peer_controller STORE OUT ARGS...   runs the controller in $lan with its storage in $dir/STORE,
#                                output in $dir/OUT; its status is the controller's
#   matter_peer_passcode MANUAL  the passcode inside an 11-digit manual code
#   matter_peer_step OUT NAME    fails unless OUT has "STEP NAME: ok"

matter_peer_begin() {
    net_ns_require
    command -v dnsmasq >/dev/null || { echo "SKIP: needs dnsmasq (tools/deps.sh installs it)"; exit 0; }
    command -v node >/dev/null || { echo "SKIP: needs Node.js (tools/deps.sh installs it)"; exit 0; }
    [ -d "$controller/node_modules" ] || fail "no matter.js in $controller: build the zoz_matter_peer_controller target"
    port="unix:$dir/uart0.sock"
    air=zm$$
    flash=$dir/flash.bin
    net_ns_make lan
    lan=$net_ns
    # bind-dynamic: the chip's TAP interface goes away with each power-off and comes back with the next boot.
    ip netns exec "$lan" dnsmasq --no-daemon --conf-file=/dev/null --user=root --port=0 --no-resolv --no-hosts \
        --interface="$air" --bind-dynamic --enable-ra --dhcp-range=2001:db8:77::,ra-only,64 --ra-param="$air",5 \
        >"$dir/dnsmasq.out" 2>&1 &
    cat >"$dir/world.json" <<'JSON'
{
  "mac": "02:00:5e:10:00:01",
  "access_points": [{"ssid": "Lab", "security": "wpa2", "passphrase": "lab-secret"}]
}
JSON
}

zh() { "$host" --port "$port" "$@"; }

# The test attestation chain: a root, an intermediate and the device's certificate with its key.
matter_peer_vid=FFF1
matter_peer_pid=8000
matter_peer_openssl_chain() {
    cd "$dir"
    vid=$matter_peer_vid
    pid=$matter_peer_pid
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

matter_peer_hex() { xxd -p "$1" | tr -d '\n'; }
# Little-endian numbers, as the key store keeps them.
matter_peer_le() { printf "%0$(($2 * 2))x" "$1" | fold -w2 | tac | tr -d '\n'; }
matter_peer_crypto_write() {  # type id file-or-hex
    if [ -f "$3" ]; then data=$(matter_peer_hex "$3"); else data=$3; fi
    size=$((${#data} / 2))
    timeout -k 5 60 "$host" --port "$port" --wait 10 shell -c "crypto write 0 $1 $2 0 $size $data" >>"$dir/crypto.out" 2>&1 ||
        fail "crypto write $1 $2 failed"
    tail -n 3 "$dir/crypto.out" | grep -q "write SUCCESS" || fail "the key store refused record $1:$2"
}

matter_peer_provision() {
    matter_peer_openssl_chain >"$dir/openssl.out" 2>&1 || fail "OpenSSL could not make the test attestation chain"
    "$sim" --uart0 "$port" --flash "$flash" --log "$dir/log0.txt" >/dev/null 2>"$dir/sim.err" &
    sim_pid=$!
    printf 'SPAKE2P Key Salt' >"$dir/salt.bin"
    echo "uWFwqugDNGiEck/po7KHwwMwwqZgN10XuyBajPGuyzUEV/iree4lOrao5GuwnlQ65CJzbeUB49s31EH+NEkg0JVI5MGCQGMMT/SRPFNRODm3wH/MBiehuFc6FJ/NH6Rmzw==" |
        base64 -d >"$dir/verifier.bin"
    printf 'Zoz Labs' >"$dir/vendor.txt"
    printf 'Zoz desk light' >"$dir/product.txt"
    matter_peer_crypto_write 14 0 "$dir/salt.bin"
    matter_peer_crypto_write 14 1 "$dir/verifier.bin"
    matter_peer_crypto_write 14 2 "$(matter_peer_le 1000 4)"
    matter_peer_crypto_write 14 3 "$(matter_peer_le 3840 2)"
    matter_peer_crypto_write 14 4 "$(matter_peer_le 20202021 4)"
    matter_peer_crypto_write 15 0 "$(matter_peer_le 0x$matter_peer_vid 2)"
    matter_peer_crypto_write 15 1 "$(matter_peer_le 0x$matter_peer_pid 2)"
    matter_peer_crypto_write 15 2 "$dir/vendor.txt"
    matter_peer_crypto_write 15 3 "$dir/product.txt"
    matter_peer_crypto_write 13 0 "$dir/dac.raw"
    # The certificates are longer than a shell line: into an image of the key store, written back whole.
    timeout -k 5 60 "$host" --port "$port" backup read "$dir/keys.img" >>"$dir/crypto.out" 2>&1 ||
        fail "zoz-host backup read failed"
    "$here/key_store_image.py" "$dir/keys.img" 13:1:"$dir/dac.der" 13:2:"$dir/pai.der" >>"$dir/crypto.out" 2>&1 ||
        fail "could not add the attestation certificates to the key-store image"
    timeout -k 5 60 "$host" --port "$port" backup write "$dir/keys.img" >>"$dir/crypto.out" 2>&1 ||
        fail "zoz-host backup write failed"
    kill "$sim_pid"
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
}

matter_peer_boot() {
    # The chip runs in the LAN's namespace, so its TAP interface is made there at every boot.
    ip netns exec "$lan" "$sim" --uart0 "$port" --flash "$flash" --scenario "$dir/world.json" --air "tap:$air" \
        --log "$dir/log$1.txt" >/dev/null 2>>"$dir/sim.err" &
    sim_pid=$!
    net_ns_wait_link "$air" "$lan" || fail "zoz-sim did not create its TAP interface"
    ip -n "$lan" link set "$air" up
    ip -n "$lan" addr add 2001:db8:77::1/64 dev "$air"
    # PEER_PCAP=1 keeps what crossed the air in air<N>.pcap (with PEER_KEEP=1) for Wireshark.
    [ -n "${PEER_PCAP:-}" ] && { ip netns exec "$lan" tcpdump -i "$air" -U -w "$dir/air$1.pcap" 2>/dev/null & }
    zh --wait 10 up --detach 2>/dev/null || fail "zoz-host up did not start"
}

matter_peer_power_off() {
    zh down >/dev/null 2>&1 || true
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
}

matter_peer_wifi() {
    zh wifi connect Lab --passphrase lab-secret >/dev/null 2>&1 || fail "the Wi-Fi connect failed"
}

matter_peer_controller() {
    store=$dir/$1
    out=$dir/$2
    shift 2
    mkdir -p "$store"
    (
        cd "$controller"
        MATTER_STORAGE_PATH="$store" MATTER_MDNS_NETWORKINTERFACE="$air" \
            ip netns exec "$lan" node matter_controller.mjs "$@"
    ) >"$out" 2>&1
}

matter_peer_passcode() {
    # Digits 2-6 hold the passcode's low 14 bits, 7-10 the rest.
    echo $(( ($(echo "$1" | cut -c2-6 | sed 's/^0*//;s/^$/0/') & 0x3FFF) |
        ($(echo "$1" | cut -c7-10 | sed 's/^0*//;s/^$/0/') << 14) ))
}

matter_peer_step() {
    grep -q "^STEP $2: ok" "$dir/$1" || fail "the controller did not pass step $2 (see $1)"
}
