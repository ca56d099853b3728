#!/usr/bin/env bash
# Host instructions per received frame on the firmware's receive path, against a plain
# table-driven CRC-16 over 1022 bytes in the same run, counted by callgrind.
#   link_rx_cost.sh LINK_BENCH [FRAMES]
# The receive path is intercom_rx_handle_frame (check and hand-over of one frame, callee
# costs included) for the data frames: the few meta frames of the link's set-up, whose
# handling logs a line, are taken out. Re-arming the DMA is counted separately, as the
# driver and the µDMA model's share.
set -euo pipefail
bench=${1:?usage: link_rx_cost.sh LINK_BENCH [FRAMES]}
frames=${2:-200}
if ! command -v valgrind >/dev/null; then
    echo "link_rx_cost: valgrind is missing; run tools/deps.sh (as root) and try again" >&2
    exit 1
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "Receive cost under callgrind ($frames full frames; this takes a minute) ..."
if ! valgrind --tool=callgrind --callgrind-out-file="$out/cg.out" --collect-atstart=no \
        --toggle-collect='intercom_rx_handle_frame(*' --toggle-collect=link_bench_crc16_table \
        --toggle-collect='vorn_hal_serial_dma_rx_start(*' --toggle-collect='intercom_meta_process_frame(*' \
        "$bench" --rx-cost "$frames" >"$out/run.txt" 2>"$out/valgrind.txt"; then
    echo "link_rx_cost: the run under valgrind failed:" >&2
    cat "$out/run.txt" "$out/valgrind.txt" >&2
    exit 1
fi
received=$(awk '/^frames /{print $2}' "$out/run.txt")
crc_runs=$(awk '/^crc_runs /{print $2}' "$out/run.txt")
callgrind_annotate --inclusive=yes --threshold=100 "$out/cg.out" >"$out/annotate.txt" 2>/dev/null
# Inclusive instruction count of one function, from callgrind_annotate's table.
inclusive() {
    awk -v fn="$1" '$0 ~ "[ :]"fn"[ (\\[]" || $0 ~ "[ :]"fn"$" { gsub(",", "", $1); print $1; exit }' "$out/annotate.txt"
}
rx=$(inclusive intercom_rx_handle_frame)
crc=$(inclusive link_bench_crc16_table)
rearm=$(inclusive vorn_hal_serial_dma_rx_start)
meta=$(inclusive intercom_meta_process_frame)
if [ -z "$rx" ] || [ -z "$crc" ] || [ -z "$received" ]; then
    echo "link_rx_cost: could not read the counts from callgrind's output:" >&2
    cat "$out/annotate.txt" >&2
    exit 1
fi
awk -v rx="$rx" -v crc="$crc" -v rearm="${rearm:-0}" -v meta="${meta:-0}" -v n="$received" -v m="$crc_runs" 'BEGIN {
    per_rx = (rx - meta) / n; per_crc = crc / m; per_rearm = rearm / n
    printf "%-52s %10.0f instructions\n", "table-driven CRC-16 over 1022 bytes", per_crc
    printf "%-52s %10.0f instructions  (%.2f x the CRC; goal <= 2)\n", "receive path per 1019-byte frame (check, hand-over)", per_rx, per_rx / per_crc
    printf "%-52s %10.0f instructions  (driver and DMA model)\n", "re-arming the DMA per frame", per_rearm
}'
