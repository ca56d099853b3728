#!/usr/bin/env bash
# Runs every fuzzer for a fixed time, one after the other, from the corpus kept in the
# tree. New inputs go to BUILD/corpus/<harness> (the tree's corpus stays small: copy an
# input there by hand when it is worth keeping); a finding is left as
# BUILD/findings/<harness>/crash-* and the run ends non-zero.
#   run_fuzzers.sh BUILD [SECONDS]
set -euo pipefail
build=${1:?usage: run_fuzzers.sh BUILD [SECONDS]}
seconds=${2:-${FUZZ_SECONDS:-45}}
here=$(cd "$(dirname "$0")" && pwd)
harnesses=(intercom_frame intercom_valid_frame cli_intercom_message cli_ansi cli_shell host_link host_channel_messages tls_crypto_request
           crypto_backup_command matter_tlv matter_message matter_certificate matter_interaction_model matter_mdns)
failed=()
for harness in "${harnesses[@]}"; do
    fuzzer="$build/fuzz/fuzz_$harness"
    if [ ! -x "$fuzzer" ]; then
        echo "run_fuzzers: $fuzzer is missing; build it with: cmake --preset fuzz && cmake --build build-fuzz --target fuzzers" >&2
        exit 1
    fi
    mkdir -p "$build/corpus/$harness" "$build/findings/$harness"
    echo "== $harness: ${seconds} s"
    # A firmware harness reports a real finding by aborting; a deliberate stop of the chip is not one.
    if nice "$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
            -artifact_prefix="$build/findings/$harness/" \
            "$build/corpus/$harness" "$here/corpus/$harness" >"$build/findings/$harness/log.txt" 2>&1; then
        grep -E "^stat::(number_of_executed_units|new_units_added|peak_rss_mb)|cov: " "$build/findings/$harness/log.txt" \
            | tail -4 | sed 's/^/   /'
    else
        echo "   FINDING: see $build/findings/$harness/log.txt and the crash-* input beside it" >&2
        grep -E "ERROR|fuzz_chip:|SUMMARY" "$build/findings/$harness/log.txt" | head -5 | sed 's/^/   /' >&2
        failed+=("$harness")
    fi
done
if [ ${#failed[@]} -ne 0 ]; then
    echo "run_fuzzers: findings in: ${failed[*]}. Reproduce one with: $build/fuzz/fuzz_<harness> <crash file>" >&2
    exit 1
fi
echo "run_fuzzers: no findings"
