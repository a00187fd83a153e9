#!/bin/sh
# Builds libFuzzer targets for the document readers (MIME, RTF, and the
# charset detection with the HTML cleaning) with clang and runs each for a
# while. Not part of ./test: run it by hand.
#   tools/fuzz/doc/fuzz-doc.sh [seconds per target] [target ...]
# Targets: mime rtf html (default all). Inputs that make a target fail land in
# build/fuzz-doc/artifacts/<target>/; keep the ones worth keeping as fixtures
# under tests/data/doc/fuzz/ (the common tests replay every file there).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
secs=${1:-180}
[ $# -gt 0 ] && shift
targets=${*:-mime rtf html}
out="$root/build/fuzz-doc"

if ! command -v clang++ >/dev/null 2>&1 || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    echo "installing clang and its fuzzer runtime" >&2
    sudo apt-get install -y clang libclang-rt-14-dev
fi

mkdir -p "$out"
flags="-std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root -include $root/tools/fuzz/SourceLocationFallback.h"
qt="$(pkg-config --cflags --libs Qt6Core Qt6Gui)"
xml="$(pkg-config --cflags --libs libxml-2.0 uchardet)"
doc="$root/common/doc"
base="$root/common/base"
# The RTF reader logs the pictures it cannot show.
logger="$base/bwLogger.cpp $base/bwAppPaths.cpp $base/bwExc.cpp $base/bwFormat.cpp $base/bwIniFile.cpp $base/bwMlsText.cpp"

build() {
    name=$1; shift
    echo "building fuzz_$name" >&2
    # shellcheck disable=SC2086
    clang++ $flags "$here/fuzz_$name.cpp" "$@" $qt $xml -o "$out/fuzz_$name"
}

for t in $targets; do
    case $t in
    mime) build mime "$doc/bwMime.cpp" "$doc/bwCharset.cpp" "$doc/bwHtml.cpp" ;;
    # shellcheck disable=SC2086
    rtf) build rtf "$doc/bwRtf.cpp" "$doc/bwCharset.cpp" "$doc/bwHtml.cpp" $logger ;;
    html) build html "$doc/bwCharset.cpp" "$doc/bwHtml.cpp" ;;
    *) echo "unknown target $t" >&2; exit 2 ;;
    esac
    corpus="$out/corpus/$t"
    mkdir -p "$corpus" "$out/artifacts/$t"
    # Seeds: the hand-made fixtures of the tests.
    case $t in
    mime) find "$root/tests/data/doc" -name '*.mht' -exec cp {} "$corpus/" \; 2>/dev/null || true ;;
    rtf) find "$root/tests/data/doc" -name '*.rtf' -exec cp {} "$corpus/" \; 2>/dev/null || true ;;
    html) find "$root/tests/data/doc" \( -name '*.htm*' -o -name '*.mht' \) -exec cp {} "$corpus/" \; 2>/dev/null || true ;;
    esac
    echo "running fuzz_$t for $secs s" >&2
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    "$out/fuzz_$t" "$corpus" $([ -f "$here/$t.dict" ] && echo "-dict=$here/$t.dict") -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=262144 \
        -artifact_prefix="$out/artifacts/$t/" -print_final_stats=1 2>"$out/fuzz_$t.log" || true
    grep -E 'Done [0-9]+ runs|stat::number_of_executed_units' "$out/fuzz_$t.log" >&2 || true
    ls "$out/artifacts/$t" >&2
done
