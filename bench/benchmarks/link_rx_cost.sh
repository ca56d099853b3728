#!/usr/bin/env bash
# Host instructions per received frame on the firmware's receive path, against a plain
# table-driven CRC-16 over 1022 bytes in the same run, counted by callgrind.
#   link_rx_cost.sh LINK_BENCH [FRAMES]
# The receive path is intercom_rx_handle_frame (check and hand-over of one frame, callee
# costs included) for the data frames: the few meta frames of the link's set-up, whose
# handling logs a line, are taken out. Also shown: re-arming the DMA (the driver and the
# µDMA model), and everything the receive thread executes per frame (waiting, waking,
# re-arming; on this board that includes the simulator's hand-over of the CPU).
set -euo pipefail
bench=${1:?usage: link_rx_cost.sh LINK_BENCH [FRAMES]}
frames=${2:-200}
if ! command -v valgrind >/dev/null; then
    echo "link_rx_cost: valgrind is missing; run tools/deps.sh (as root) and try again" >&2
    exit 1
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "Receive cost under callgrind ($frames full frames; this takes half a minute) ..."
if ! valgrind --tool=callgrind --callgrind-out-file="$out/cg.out" \
        "$bench" --rx-cost "$frames" >"$out/run.txt" 2>"$out/valgrind.txt"; then
    echo "link_rx_cost: the run under valgrind failed:" >&2
    cat "$out/run.txt" "$out/valgrind.txt" >&2
    exit 1
fi
received=$(awk '/^frames /{print $2}' "$out/run.txt")
crc_runs=$(awk '/^crc_runs /{print $2}' "$out/run.txt")
callgrind_annotate --inclusive=yes --threshold=100 "$out/cg.out" >"$out/annotate.txt" 2>/dev/null
# Inclusive instruction count of the first function whose name holds `pattern`.
inclusive() {
    awk -v pattern="$1" 'index($0, pattern) && $2 ~ /^\(/ { gsub(",", "", $1); print $1; exit }' "$out/annotate.txt"
}
rx=$(inclusive ":intercom_rx_handle_frame(")
meta=$(inclusive ":intercom_meta_process_frame(")
crc=$(inclusive ":link_bench_crc16_table ")
rearm=$(inclusive ":vorn_hal_serial_dma_rx_start(")
thread=$(inclusive "::intercom_rx_thread(")
if [ -z "$rx" ] || [ -z "$crc" ] || [ -z "$received" ] || [ -z "$thread" ]; then
    echo "link_rx_cost: could not read the counts from callgrind's output:" >&2
    head -60 "$out/annotate.txt" >&2
    exit 1
fi
awk -v rx="$rx" -v meta="${meta:-0}" -v crc="$crc" -v rearm="${rearm:-0}" -v thread="$thread" \
    -v n="$received" -v m="$crc_runs" 'BEGIN {
    per_crc = crc / m; per_rx = (rx - meta) / n; per_rearm = rearm / n; per_thread = (thread - meta) / n
    printf "%-56s %7.0f instructions\n", "table-driven CRC-16 over 1022 bytes", per_crc
    printf "%-56s %7.0f instructions  %.2f x the CRC (goal <= 2)\n", "receive path per 1019-byte frame (check, hand-over)", per_rx, per_rx / per_crc
    printf "%-56s %7.0f instructions\n", "re-arming the DMA per frame (driver and DMA model)", per_rearm
    printf "%-56s %7.0f instructions  %.2f x the CRC\n", "everything the receive thread runs per frame", per_thread, per_thread / per_crc
}'
