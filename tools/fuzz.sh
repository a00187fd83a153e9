#!/bin/sh
# Builds the libFuzzer targets of tools/fuzz with clang and runs each for a
# while. Run by hand (not part of ./test):
#
#   tools/fuzz.sh [seconds per target, default 180] [target ...]
#
# Targets: lzma_whole lzma_stream aes_reader memtable clip_record settings
# format text_code calc_expr zip_reader (default: all). The build goes to build/fuzz; each
# target's corpus grows in build/fuzz/corpus/<target>, starting from the
# seeds in tools/fuzz/seeds/<target> and the kept fault inputs in
# tests/data/fuzz/<target>. An input that finds a fault is written to
# build/fuzz/artifacts/<target>/; copy it to tests/data/fuzz/<target>/ with
# the test that replays it once the fault is mended.
#
# FUZZ_JOBS=N runs N targets at a time (default 2); FUZZ_BUILD_JOBS=N
# compiles with N jobs (default 4).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-180}
[ $# -gt 0 ] && shift
targets=${*:-"lzma_whole lzma_stream aes_reader memtable clip_record settings format text_code calc_expr zip_reader"}
build="$here/build/fuzz"

# clang with its libFuzzer and sanitizer runtimes.
"$here/tools/setup-debian.sh" clang libclang-rt-14-dev

cmake -S "$here" -B "$build" -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -include $here/tools/fuzz/SourceLocationFallback.h" \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" \
    -DVB_SANITIZE=ON -DVB_FUZZ=ON -DVB_TESTS=OFF -DVB_BENCH=OFF -DVB_WEBENGINE=OFF >/dev/null
build_targets=""
for t in $targets; do build_targets="$build_targets fuzz_$t"; done
# shellcheck disable=SC2086
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-4}" --target $build_targets

run_one() {
    t=$1
    corpus="$build/corpus/$t"
    artifacts="$build/artifacts/$t"
    mkdir -p "$corpus" "$artifacts"
    for seeds in "$here/tools/fuzz/seeds/$t" "$here/tests/data/fuzz/$t"; do
        [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
    done
    ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$build/tools/fuzz/fuzz_$t" "$corpus" -artifact_prefix="$artifacts/" \
        -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
        -print_final_stats=1 >"$build/fuzz_$t.log" 2>&1 || true
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz_$t.log" | tail -1)
    found=$(find "$artifacts" -type f | wc -l)
    echo "$t: ${runs:-?} executions in ${seconds}s, $found fault input(s) in $artifacts (log: $build/fuzz_$t.log)"
}

# FUZZ_JOBS targets at a time, in batches.
n=0
for t in $targets; do
    run_one "$t" &
    n=$((n + 1))
    if [ "$n" -ge "${FUZZ_JOBS:-2}" ]; then
        wait
        n=0
    fi
done
wait
