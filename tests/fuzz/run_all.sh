#!/usr/bin/env bash
# Runs every fuzz target at once for the given seconds, each on a scratch copy of its seed
# corpus; fails when any target finds a crash, a leak or undefined behaviour.
set -uo pipefail
bindir="$1"; corpus="$2"; seconds="${3:-20}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
pids=()
names=()
for target in fuzz_xml fuzz_price_file fuzz_lists fuzz_zip; do
    mkdir -p "$work/$target"
    cp -r "$corpus/$target/." "$work/$target/" 2>/dev/null || true
    # A fixed seed: every run walks the same inputs, so a green run stays green on a slower
    # machine (which only walks fewer of them); VELMORA_FUZZ_SEED=0 asks for a random one.
    "$bindir/$target" -seed="${VELMORA_FUZZ_SEED:-20261212}" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 \
        -artifact_prefix="$work/$target-" "$work/$target" >"$work/$target.log" 2>&1 &
    pids+=("$!")
    names+=("$target")
done
status=0
for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
        echo "${names[$i]} failed:"
        tail -n 60 "$work/${names[$i]}.log"
        mkdir -p "$bindir/fuzz-artifacts"
        cp "$work/${names[$i]}"-* "$bindir/fuzz-artifacts/" 2>/dev/null || true
        status=1
    else
        echo "${names[$i]}: $(grep -Eo 'Done [0-9]+ runs' "$work/${names[$i]}.log" | tail -n 1)"
    fi
done
exit "$status"
