#!/usr/bin/env bash
# Builds the fuzz targets natively (clang, libFuzzer, ASan, UBSan) and runs them side by
# side for a bounded time. Fails when any target reports a crash, a leak, a sanitizer
# report, a broken property, a time-out or running out of memory; then prints the report,
# the input and the command that replays it. See fuzz/README.md.
#
#   fuzz/run.sh [--time SECONDS] [--jobs N] [--keep] [TARGET...]   run (default: every target, 60 s)
#   fuzz/run.sh --merge [TARGET...]                                 add what a run found to the seeds
#
# VANTREL_FUZZ_TIME sets the default time (0 builds without running); VANTREL_BUILD moves
# the build folder (the targets and their work folders go to its fuzz/ subfolder).
set -euo pipefail
fuzz=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$fuzz/.." && pwd)
out=${VANTREL_BUILD:-$root/build}/fuzz

time=${VANTREL_FUZZ_TIME:-60}
jobs=1
keep=0
merge=0
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
    --time) time=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --merge) merge=1; shift ;;
    -h | --help) sed -n '2,12p' "${BASH_SOURCE[0]}"; exit 0 ;;
    -*) echo "fuzz: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
    esac
done
[[ $time =~ ^[0-9]+$ && $jobs =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: --time and --jobs take numbers" >&2; exit 2; }

for tool in clang++-14 llvm-symbolizer-14; do
    command -v "$tool" >/dev/null || { echo "fuzz: $tool is missing; scripts/setup.sh installs it" >&2; exit 1; }
done

cmake -S "$fuzz" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$out" -j"$(nproc)" >"$out/build.log" 2>&1 || { cat "$out/build.log" >&2; echo "fuzz: build failed" >&2; exit 1; }
known=$(cat "$out/targets.txt")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets <<<"$known"
for target in "${targets[@]}"; do
    grep -qx "$target" <<<"$known" || { echo "fuzz: no target $target (there are: $(echo $known))" >&2; exit 2; }
done

if [ $merge = 1 ]; then
    # Keeps only inputs that reach code the seeds do not (edges, not hit counts): the tree
    # grows by what matters.
    for target in "${targets[@]}"; do
        [ -d "$out/work/$target/corpus" ] || { echo "fuzz: $target has not run yet" >&2; exit 1; }
        mkdir -p "$fuzz/corpus/$target"
        before=$(ls "$fuzz/corpus/$target" | wc -l)
        "$out/$target" -merge=1 -use_counters=0 -max_len=4096 "$fuzz/corpus/$target" "$out/work/$target/corpus" >"$out/work/$target/merge.log" 2>&1
        echo "fuzz: $target: $(($(ls "$fuzz/corpus/$target" | wc -l) - before)) inputs added to fuzz/corpus/$target"
    done
    exit 0
fi
[ "$time" -gt 0 ] || exit 0

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer-14)

# Each target runs under `timeout`, which makes a process group of its own (the fuzzer and,
# with --jobs, its workers); whatever way this script ends, the groups it started are
# ended with it, so no fuzzer outlives the run.
fuzzers=()
stop() {
    for fuzzer in "${fuzzers[@]}"; do
        kill -TERM -- "-$fuzzer" 2>/dev/null || true
    done
}
trap stop EXIT
trap 'exit 130' INT TERM

options=(-max_total_time="$time" -max_len=4096 -timeout=30 -rss_limit_mb=2560 -print_final_stats=1)
[ "$jobs" -gt 1 ] && options+=(-fork="$jobs")
echo "fuzz: running ${targets[*]} for $time s each, side by side"
for target in "${targets[@]}"; do
    work=$out/work/$target
    # Inputs the run finds go to the work folder, never into the seeds of the tree.
    [ $keep = 1 ] || rm -rf "$work"
    mkdir -p "$work/corpus" "$work/artifacts"
    rm -f "$work/artifacts/"*
    if [ -d "$fuzz/corpus/$target" ]; then
        cp -rn "$fuzz/corpus/$target/." "$work/corpus/"
    fi
    # The outer bound ends a fuzzer that stops answering; libFuzzer itself stops at -max_total_time.
    timeout -k 10 $((time + 120)) "$out/$target" "${options[@]}" -artifact_prefix="$work/artifacts/" \
        "$work/corpus" >"$work/log" 2>&1 </dev/null &
    fuzzers+=($!)
done

status=0
for index in "${!targets[@]}"; do
    target=${targets[$index]}
    work=$out/work/$target
    code=0
    wait "${fuzzers[$index]}" || code=$?
    # The last status line: executions, coverage and speed when the run ended.
    line=$(grep -E '^#[0-9]+' "$work/log" | tail -n 1 || true)
    execs=$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$line")
    rate=$(grep -oP 'stat::average_exec_per_sec:\s*\K[0-9]+' "$work/log" || true)
    # With --jobs the workers' speeds are summed from the total and the time so far.
    seconds=$(sed -nE 's/.* time: ([0-9]+)s.*/\1/p' <<<"$line")
    [ "${rate:-0}" != 0 ] || [ -z "$seconds" ] || [ "$seconds" = 0 ] || rate=$((execs / seconds))
    figures="${execs:-no} inputs run, ${rate:-0} per second, $(ls "$work/corpus" | wc -l) in the corpus"
    artifacts=("$work/artifacts/"*)
    if [ "$code" = 0 ] && [ ! -e "${artifacts[0]}" ]; then
        echo "fuzz: $target passed: $figures"
        continue
    fi
    status=1
    echo "fuzz: $target FAILED (exit $code): $figures" >&2
    # The report: from the first line that names the fault to libFuzzer's summary.
    awk '/ERROR: |runtime error:|property broken|==[0-9]+==WARNING/ {on=1} on {print; n++} /^SUMMARY:/ && on {exit} n >= 80 {exit}' \
        "$work/log" >&2
    [ -s "$work/log" ] && echo "fuzz: whole log: $work/log" >&2
    for artifact in "${artifacts[@]}"; do
        [ -e "$artifact" ] || continue
        echo "fuzz: input ($(stat -c %s "$artifact") bytes; first 512 shown): $artifact" >&2
        head -c 512 "$artifact" | od -A d -t x1z -v >&2
        echo "fuzz: replay: $out/$target $artifact" >&2
    done
done
exit $status
