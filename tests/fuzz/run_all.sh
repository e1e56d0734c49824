#!/usr/bin/env bash
# Runs every fuzz target at once, each on a scratch copy of its seed corpus, for a fixed number
# of inputs from a fixed seed (so every machine walks the same inputs: a run that is green here
# is green on a faster machine too) and at most five times the given seconds; fails when any
# target finds a crash, a leak or undefined behaviour. VELMORA_FUZZ_SCALE multiplies the inputs
# for a longer hunt; VELMORA_FUZZ_SEED=0 asks for a random seed.
set -uo pipefail
bindir="$1"; corpus="$2"; seconds="${3:-20}"
scale="${VELMORA_FUZZ_SCALE:-1}"
runs_of() {
    case "$1" in
        fuzz_xml) echo $((30000 * scale)) ;;
        fuzz_price_file) echo $((300000 * scale)) ;;
        # every accepted text is prepared twice by the engine
        fuzz_report_sql) echo $((20000 * scale)) ;;
        *) echo $((400000 * scale)) ;;
    esac
}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
pids=()
names=()
for target in fuzz_xml fuzz_price_file fuzz_lists fuzz_zip fuzz_report_sql; do
    mkdir -p "$work/$target"
    cp -r "$corpus/$target/." "$work/$target/" 2>/dev/null || true
    # The engine the report target loads keeps its caches to the end of the process: no leak
    # check there.
    leaks=1
    [ "$target" = fuzz_report_sql ] && leaks=0
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=$leaks" "$bindir/$target" -detect_leaks="$leaks" -seed="${VELMORA_FUZZ_SEED:-20261212}" -runs="$(runs_of "$target")" \
        -max_total_time="$((seconds * 5))" -rss_limit_mb=2048 -max_len=65536 \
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
