# Network namespaces for tests against real Linux peers, sourced after peer_common.sh (and reusable by
# any peer test that needs the chip on a Linux link). Everything made here is removed on exit, however
# the script ends.
#
#   net_ns_require                  exit 0 with "SKIP: reason" unless this machine lets us make namespaces
#                                   and TAP interfaces (root, /dev/net/tun, ip)
#   net_ns_make NAME                a namespace "zoz<pid>-NAME" with loopback up, named in $net_ns
#   net_ns_wait_link NAME [NS]      waits (10 s) for interface NAME to exist (in NS, else here)
#   net_ns_move_link NAME NS [ADDR...]   moves NAME into NS, brings it up, adds the addresses
#   net_ns_dhcp_client NS IFACE     busybox udhcpc in NS on IFACE until it has an address (30 s); the
#                                   lease's lines land in $dir/udhcpc.out
#   net_ns_cleanup                  (on exit) kills what ran in the namespaces, deletes them

net_ns_list=""

net_ns_require() {
    reason=""
    if [ "$(id -u)" -ne 0 ]; then
        reason="needs root to make network namespaces and TAP interfaces"
    elif ! command -v ip >/dev/null 2>&1; then
        reason="needs iproute2's ip"
    elif [ ! -c /dev/net/tun ]; then
        reason="no /dev/net/tun on this machine"
    elif ! ip netns add "zoz$$-probe" 2>/dev/null; then
        reason="this machine does not allow network namespaces"
    else
        ip netns del "zoz$$-probe"
    fi
    if [ -n "$reason" ]; then
        echo "SKIP: $reason"
        exit 0
    fi
    trap 'net_ns_cleanup; peer_cleanup' EXIT INT TERM
}

net_ns_make() {
    ns="zoz$$-$1"
    ip netns add "$ns"
    net_ns_list="$net_ns_list $ns"
    ip -n "$ns" link set lo up
    net_ns=$ns
}

net_ns_wait_link() {
    for _ in $(seq 100); do
        if [ -n "${2:-}" ]; then
            ip -n "$2" link show "$1" >/dev/null 2>&1 && return 0
        else
            ip link show "$1" >/dev/null 2>&1 && return 0
        fi
        sleep 0.1
    done
    return 1
}

net_ns_move_link() {
    link=$1
    ns=$2
    shift 2
    ip link set "$link" netns "$ns"
    ip -n "$ns" link set "$link" up
    for address in "$@"; do ip -n "$ns" addr add "$address" dev "$link"; done
}

net_ns_dhcp_client() {
    cat >"$dir/udhcpc.script" <<'SCRIPT'
#!/bin/sh
# udhcpc's events: an address and a default route on "bound" and "renew".
case "$1" in
    bound|renew)
        ip addr flush dev "$interface"
        ip addr add "$ip/$mask" dev "$interface"
        [ -n "${router:-}" ] && ip route replace default via "${router%% *}" dev "$interface"
        echo "lease $ip/$mask router ${router:-none} dns ${dns:-none}"
        ;;
esac
SCRIPT
    chmod +x "$dir/udhcpc.script"
    ip netns exec "$1" busybox udhcpc -i "$2" -s "$dir/udhcpc.script" -q -n -t 10 -T 3 \
        >"$dir/udhcpc.out" 2>&1
}

net_ns_cleanup() {
    for ns in $net_ns_list; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
    done
    sleep 0.2
    for ns in $net_ns_list; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
        ip netns del "$ns" 2>/dev/null || true
    done
    net_ns_list=""
}
