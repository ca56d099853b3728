# What every peer test starts with, sourced after `set -eu` with the script's name and the files to show
# on failure: `peer_begin NAME FILE...` makes $dir and removes it
# (and stops the zoz-sim in $sim_pid) however the script ends; `fail REASON` shows the tails of those files.
# PEER_KEEP=1 in the environment keeps $dir for a look afterwards.
peer_begin() {
    peer_name=$1
    shift
    peer_logs="$*"
    dir=$(mktemp -d "${TMPDIR:-/tmp}/zoz-$peer_name-peer.XXXXXX")
    sim_pid=""
    trap peer_cleanup EXIT INT TERM
}

peer_cleanup() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
    [ -n "${PEER_KEEP:-}" ] || rm -rf "$dir"
}

fail() {
    echo "FAIL: $1" >&2
    for f in $peer_logs; do
        echo "--- $f ---" >&2
        tail -n 30 "$dir/$f" >&2 || true
    done
    exit 1
}
