#!/bin/sh
# TCP throughput of the host's own IPv4 through the chip, in real time at 11.25 Mbaud: zoz-sim on a
# TAP LAN in a network namespace, Linux in a "host" namespace bridged to the chip by zoz-host net --tap,
# 10 MB each way between the host and a peer on the LAN. Against the link's payload limit: 1,098.6
# frames/s of 1019 bytes less the Ethernet, IPv4 and TCP headers (14 + 20 + 20). Needs root (namespaces).
# Usage: net_throughput.sh ZOZ_SIM ZOZ_HOST [MEGABYTES]
set -eu
sim=$1
host=$2
megabytes=${3:-10}
peers=$(dirname "$0")/../../tests/peers
. "$peers/peer_common.sh"
. "$peers/net_ns.sh"
peer_begin net-throughput sim.err net.out udhcpc.out receiver.out sender.out
net_ns_require
command -v dnsmasq >/dev/null || { echo "SKIP: needs dnsmasq (tools/deps.sh installs it)"; exit 0; }

port="unix:$dir/uart0.sock"
air=zb$$
cat >"$dir/world.json" <<'JSON'
{"access_points": [{"ssid": "Lab", "security": "open"}]}
JSON
"$sim" --uart0 "$port" --scenario "$dir/world.json" --air "tap:$air" --log "$dir/log.txt" \
    >/dev/null 2>"$dir/sim.err" &
sim_pid=$!
net_ns_wait_link "$air" || fail "zoz-sim did not create its TAP interface"
net_ns_make lan
lan=$net_ns
net_ns_move_link "$air" "$lan" 192.168.78.1/24
ip netns exec "$lan" dnsmasq --no-daemon --conf-file=/dev/null --user=root --port=0 --no-resolv --no-hosts \
    --interface="$air" --bind-interfaces --dhcp-leasefile="$dir/leases" \
    --dhcp-range=192.168.78.10,192.168.78.50,255.255.255.0,1h >"$dir/dnsmasq.out" 2>&1 &
"$host" --port "$port" --wait 10 up --detach 2>/dev/null || fail "zoz-host up did not start"
"$host" --port "$port" wifi connect Lab >/dev/null 2>&1 || fail "the Wi-Fi connect failed"
net_ns_make host
hostns=$net_ns
ip netns exec "$hostns" "$host" --port "$port" net --tap zb$$h >"$dir/net.out" 2>&1 &
net_ns_wait_link "zb$$h" "$hostns" || fail "zoz-host net did not create its TAP interface"
net_ns_dhcp_client "$hostns" "zb$$h" || fail "no DHCP lease through the chip"
host_ip=$(sed -n 's|^lease \([0-9.]*\)/.*|\1|p' "$dir/udhcpc.out")

# One TCP transfer: the receiver times from its first byte to the end and prints bytes per second.
cat >"$dir/tcp.py" <<'PY'
import socket, sys, time
role, address, port, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
def receive(c):
    got, first = 0, None
    while True:
        data = c.recv(65536)
        if not data:
            break
        first = first or time.monotonic()
        got += len(data)
    print(got, got / (time.monotonic() - first))
def send(c):
    block = bytes(range(256)) * 256
    left = size
    while left > 0:
        c.sendall(block[:min(left, len(block))])
        left -= min(left, len(block))
    c.shutdown(socket.SHUT_WR)
    c.recv(1)
if role.startswith("listen"):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, port))
    s.listen(1)
    c, _ = s.accept()
    receive(c) if role == "listen-receive" else send(c)
else:
    c = socket.create_connection((address, port), timeout=60)
    c.settimeout(None)
    receive(c) if role == "connect-receive" else send(c)
PY
bytes=$((megabytes * 1048576))
limit=$(awk 'BEGIN { printf "%.0f", 11250000 / 10 / 1024 * (1019 - 14 - 20 - 20) }')
report() {
    awk -v name="$1" -v limit="$limit" '{ printf "  %-26s %d bytes at %.0f B/s: %.1f %% of the link payload limit (%d B/s)\n", name, $1, $2, 100 * $2 / limit, limit }' "$2"
}

echo "net_throughput: $megabytes MB each way over TCP, host (Linux through zoz-host net) and a LAN peer, real time"
ip netns exec "$lan" python3 "$dir/tcp.py" listen-receive 192.168.78.1 9000 0 >"$dir/receiver.out" 2>&1 &
receiver=$!
sleep 0.5
ip netns exec "$hostns" timeout 120 python3 "$dir/tcp.py" connect-send 192.168.78.1 9000 "$bytes" \
    >"$dir/sender.out" 2>&1 || fail "the upload failed"
wait "$receiver" || fail "the LAN peer did not receive the upload"
report "host → LAN (upload)" "$dir/receiver.out"

ip netns exec "$lan" python3 "$dir/tcp.py" listen-send 192.168.78.1 9001 "$bytes" >"$dir/sender.out" 2>&1 &
sleep 0.5
ip netns exec "$hostns" timeout 120 python3 "$dir/tcp.py" connect-receive 192.168.78.1 9001 0 \
    >"$dir/receiver.out" 2>&1 || fail "the download failed"
report "LAN → host (download)" "$dir/receiver.out"
"$host" --port "$port" net --stats | sed 's/^/  /'
"$host" --port "$port" down >/dev/null 2>&1 || true
[ -n "$host_ip" ]
