# The chip as a Matter node on a Linux link for the matter.js peer tests, sourced after peer_common.sh,
# net_ns.sh and matter_provision.sh with $sim, $host and $controller set (zoz-sim, zoz-host, the
# controller's directory).
#
#   matter_peer_begin            checks the tools, makes the "lan" namespace ($lan) and names $port, $air, $flash
#   matter_peer_provision        first power-on off the air: the chip's Matter identity provisioned into
#                                $flash (passcode 20202021, discriminator 3840, an attestation chain from a
#                                test PAA) and a test certification declaration in $dir/cd.der
#   matter_peer_boot N           powers the chip on with $flash, its air in $lan (router advertisements from
#                                dnsmasq), joins it through `zoz-host up`; logs in log<N>.txt
#   matter_peer_power_off        stops zoz-host up and the chip; $flash stays
#   matter_peer_wifi             joins the lab network
#   matter_peer_controller STORE OUT ARGS...   runs the controller in $lan with its storage in $dir/STORE,
#                                output in $dir/OUT; its status is the controller's
#   matter_peer_passcode MANUAL  the passcode inside an 11-digit manual code
#   matter_peer_step OUT NAME    fails unless OUT has "STEP NAME: ok"
#   matter_peer_until COMMAND... runs COMMAND every 0.1 s until it succeeds, for at most 10 s (frames from
#                                the chip reach zoz-host follow a moment after the controller is done)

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

# The chip's own Matter identity, as the factory gives it: a test PAA and PAI made here, then
# `zoz-host provision --matter` (the attestation key made on the chip, its certificate from the PAI, the
# setup records for passcode 20202021 and discriminator 3840); and a signed test certification declaration
# for `zoz-host matter init`.
matter_peer_vid=FFF1
matter_peer_pid=8000
matter_peer_provision() {
    matter_test_pai "$dir" $matter_peer_vid || fail "OpenSSL could not make the test PAA and PAI (see openssl.out)"
    matter_test_cd "$dir" $matter_peer_vid $matter_peer_pid ||
        fail "OpenSSL could not make the test certification declaration (see openssl.out)"
    "$sim" --uart0 "$port" --flash "$flash" --log "$dir/log0.txt" >/dev/null 2>"$dir/sim.err" &
    sim_pid=$!
    matter_provision "$host" "$port" "$dir" $matter_peer_vid $matter_peer_pid 20202021 3840 \
        --vendor-name "Zoz Labs" --product-name "Zoz desk light" ||
        fail "zoz-host provision --matter failed (see provision.err)"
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
    # The previous boot's zoz-host up may still be on its way out: a few tries.
    for _ in 1 2 3; do
        zh --wait 10 up --detach 2>>"$dir/up.err" && return 0
        sleep 1
    done
    fail "zoz-host up did not start (see up.err)"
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

matter_peer_until() {
    for _ in $(seq 100); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
