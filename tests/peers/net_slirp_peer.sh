#!/bin/sh
# The default air with nothing set up: after a Wi-Fi connect the chip forms a global IPv6 address from
# the air's router advertisements; Linux in a namespace, bridged to the chip by zoz-host net --tap, gets
# its IPv4 address by DHCP through the chip, a --forward on this machine's loopback reaches a listener
# there, the scenario's DNS names resolve and other names are refused; every frame is in the --pcap file.
# Usage: net_slirp_peer.sh ZOZ_SIM ZOZ_HOST
set -eu
sim=$1
host=$2
here=$(dirname "$0")
. "$here/peer_common.sh"
. "$here/net_ns.sh"
peer_begin net-slirp sim.err log.txt net.out udhcpc.out http.out dns.out
net_ns_require

port="unix:$dir/uart0.sock"
forward=$((20000 + $$ % 20000))
cat >"$dir/world.json" <<'JSON'
{
  "mac": "02:00:5e:10:00:01",
  "access_points": [{"ssid": "Lab", "security": "wpa2", "passphrase": "lab-secret"}],
  "dns": {"printer.lab": "10.0.2.2", "hub.lab": ["10.0.2.2", "2001:db8:5a::2"]}
}
JSON
"$sim" --uart0 "$port" --scenario "$dir/world.json" --forward "tcp:$forward:8000" --pcap "$dir/air.pcap" \
    --log "$dir/log.txt" >/dev/null 2>"$dir/sim.err" &
sim_pid=$!
"$host" --port "$port" --wait 10 up --detach 2>/dev/null || fail "zoz-host up did not start"
"$host" --port "$port" wifi connect Lab --passphrase lab-secret >/dev/null 2>&1 || fail "the Wi-Fi connect failed"

net_ns_make host
hostns=$net_ns
ip netns exec "$hostns" "$host" --port "$port" net --tap zoz-h0 >"$dir/net.out" 2>&1 &
net_ns_wait_link zoz-h0 "$hostns" || fail "zoz-host net did not create its TAP interface"
net_ns_dhcp_client "$hostns" zoz-h0 || fail "no DHCP lease through the chip"
grep -q "^lease 10.0.2.15/24 router 10.0.2.2 dns 10.0.2.3" "$dir/udhcpc.out" || fail "an unexpected lease"

# The forward: this machine's 127.0.0.1:$forward reaches port 8000 of the host's address.
mkdir "$dir/www"
echo "through the chip" >"$dir/www/hello.txt"
ip netns exec "$hostns" python3 -m http.server --bind 10.0.2.15 --directory "$dir/www" 8000 \
    >"$dir/http.out" 2>&1 &
got=""
for _ in $(seq 50); do
    got=$(curl -s -m 5 "http://127.0.0.1:$forward/hello.txt" || true)
    [ -n "$got" ] && break
    sleep 0.2
done
[ "$got" = "through the chip" ] || fail "the forward did not reach the listener (got \"$got\")"

# The bench's name server: the scenario's names, both families; anything else refused.
ip netns exec "$hostns" python3 - >"$dir/dns.out" <<'PY'
import socket, struct
def ask(name, qtype):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(5)
    labels = b"".join(bytes([len(p)]) + p.encode() for p in name.split("."))
    s.sendto(struct.pack(">6H", 0x5A5A, 0x0100, 1, 0, 0, 0) + labels + b"\0" + struct.pack(">2H", qtype, 1),
             ("10.0.2.3", 53))
    r = s.recv(512)
    answers = struct.unpack(">H", r[6:8])[0]
    family = socket.AF_INET if qtype == 1 else socket.AF_INET6
    address = socket.inet_ntop(family, r[-(4 if qtype == 1 else 16):]) if answers else "-"
    print(name, qtype, "rcode", r[3] & 15, "answers", answers, address)
ask("printer.lab", 1)
ask("HUB.lab", 28)
ask("example.com", 1)
PY
grep -q "^printer.lab 1 rcode 0 answers 1 10.0.2.2$" "$dir/dns.out" || fail "a scenario name did not resolve"
grep -q "^HUB.lab 28 rcode 0 answers 1 2001:db8:5a::2$" "$dir/dns.out" || fail "an AAAA question failed"
grep -q "^example.com 1 rcode 5 answers 0 -$" "$dir/dns.out" || fail "an unknown name was not refused"

# This machine's loopback is reachable as 10.0.2.2; its other addresses are not.
listener=$((forward + 1))
python3 -m http.server --directory "$dir/www" "$listener" >"$dir/http2.out" 2>&1 &
listener_pid=$!
sleep 1
got=$(ip netns exec "$hostns" curl -s -m 10 "http://10.0.2.2:$listener/hello.txt" || true)
[ "$got" = "through the chip" ] || fail "this machine's loopback was not reachable as 10.0.2.2"
outside=$(ip -4 -o addr show scope global | awk '{sub("/.*", "", $4); print $4; exit}')
if [ -n "$outside" ]; then
    ip netns exec "$hostns" curl -s -m 5 "http://$outside:$listener/hello.txt" >/dev/null &&
        fail "a connection left for $outside, not this machine's loopback"
fi
kill "$listener_pid"

# The chip's global address (the scenario's MAC in the air's prefix, from the router advertisements it
# asked for on joining): its duplicate address detection probes it on the air, in the --pcap file.
cat >"$dir/global.py" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = 24
chip = bytes.fromhex("20010db8005a00000000 5eff fe100001".replace(" ", ""))
while at + 16 <= len(data):
    length = struct.unpack("<I", data[at + 8:at + 12])[0]
    frame = data[at + 16:at + 16 + length]
    at += 16 + length
    # An IPv6 neighbour solicitation (ICMPv6 135) whose target is the chip's global address.
    if frame[12:14] == b"\x86\xdd" and frame[14 + 6] == 58 and frame[54] == 135 and frame[62:78] == chip:
        sys.exit(0)
sys.exit(1)
PY
found=""
for _ in $(seq 60); do
    if python3 "$dir/global.py" "$dir/air.pcap"; then
        found=yes
        break
    fi
    sleep 0.5
done
[ -n "$found" ] || fail "the chip formed no global IPv6 address"
"$host" --port "$port" down >/dev/null 2>&1 || true
echo "PASS"
