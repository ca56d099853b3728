#!/bin/sh
# The chip on a real Linux link: zoz-sim --air tap in a "LAN" namespace served by dnsmasq (DHCPv4 and
# router advertisements). Linux's ping -6 reaches the chip's link-local and global addresses and the
# chip answers; then Linux in a "host" namespace, bridged to the chip by zoz-host net --tap, gets its
# IPv4 address from dnsmasq through the chip and fetches a 10 MB file over HTTP from the LAN, byte for
# byte.
# Usage: net_tap_peer.sh ZOZ_SIM ZOZ_HOST
set -eu
sim=$1
host=$2
here=$(dirname "$0")
. "$here/peer_common.sh"
. "$here/net_ns.sh"
peer_begin net-tap sim.err log.txt dnsmasq.out ping.out net.out udhcpc.out http.out curl.out
net_ns_require
command -v dnsmasq >/dev/null || { echo "SKIP: needs dnsmasq (tools/deps.sh installs it)"; exit 0; }

port="unix:$dir/uart0.sock"
air=zs$$
cat >"$dir/world.json" <<'JSON'
{
  "mac": "02:00:5e:10:00:01",
  "access_points": [{"ssid": "Lab", "security": "wpa2", "passphrase": "lab-secret"}]
}
JSON
# The chip's addresses from the scenario's MAC: its interface identifier in both prefixes.
link_local=fe80::5eff:fe10:1
global=2001:db8:77::5eff:fe10:1

"$sim" --uart0 "$port" --scenario "$dir/world.json" --air "tap:$air" --log "$dir/log.txt" \
    >/dev/null 2>"$dir/sim.err" &
sim_pid=$!
net_ns_wait_link "$air" || fail "zoz-sim did not create its TAP interface"
net_ns_make lan
lan=$net_ns
net_ns_move_link "$air" "$lan" 192.168.77.1/24 2001:db8:77::1/64
ip netns exec "$lan" dnsmasq --no-daemon --conf-file=/dev/null --user=root --port=0 --no-resolv --no-hosts \
    --interface="$air" --bind-interfaces --dhcp-leasefile="$dir/leases" \
    --dhcp-range=192.168.77.10,192.168.77.50,255.255.255.0,1h \
    --enable-ra --dhcp-range=2001:db8:77::,ra-only,64 --ra-param="$air",5 >"$dir/dnsmasq.out" 2>&1 &

"$host" --port "$port" --wait 10 up --detach 2>/dev/null || fail "zoz-host up did not start"
"$host" --port "$port" wifi connect Lab --passphrase lab-secret >/dev/null 2>&1 || fail "the Wi-Fi connect failed"

# Linux pings the chip: its link-local address at once, its global one once an advertisement came.
ping_chip() {
    for _ in $(seq 15); do
        ip netns exec "$lan" ping -6 -c 1 -W 2 "$1" >>"$dir/ping.out" 2>&1 && return 0
        sleep 1
    done
    return 1
}
ping_chip "$link_local%$air" || fail "the chip did not answer ping -6 on its link-local address"
ping_chip "$global" || fail "the chip did not answer ping -6 on its global address"

# The host's IPv4 through the chip.
net_ns_make host
hostns=$net_ns
ip netns exec "$hostns" "$host" --port "$port" net --tap zh$$ >"$dir/net.out" 2>&1 &
net_ns_wait_link "zh$$" "$hostns" || fail "zoz-host net did not create its TAP interface"
net_ns_dhcp_client "$hostns" "zh$$" || fail "no DHCP lease from the LAN through the chip"
grep -q "^lease 192.168.77.[0-9]*/24 router 192.168.77.1" "$dir/udhcpc.out" || fail "an unexpected lease"

mkdir "$dir/www"
head -c 10485760 /dev/urandom >"$dir/www/big.bin"
ip netns exec "$lan" python3 -m http.server --bind 192.168.77.1 --directory "$dir/www" 8080 \
    >"$dir/http.out" 2>&1 &
for _ in $(seq 50); do
    ip netns exec "$lan" curl -s -m 1 -o /dev/null http://192.168.77.1:8080/ && break
    sleep 0.2
done
ip netns exec "$hostns" curl -sS -m 240 -o "$dir/got.bin" -w "%{size_download} bytes, %{speed_download} B/s\n" \
    http://192.168.77.1:8080/big.bin >"$dir/curl.out" 2>&1 || fail "the download through the chip failed"
[ "$(sha256sum <"$dir/www/big.bin")" = "$(sha256sum <"$dir/got.bin")" ] ||
    fail "the file fetched through the chip differs from the LAN's"
cat "$dir/curl.out"
"$host" --port "$port" net --stats
"$host" --port "$port" down >/dev/null 2>&1 || true
echo "PASS"
