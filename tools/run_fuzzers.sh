#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 300), one after the
# other, starting from its committed seeds; the corpus grows in build-fuzz/corpus/TARGET and any
# finding is left as build-fuzz/findings/TARGET-crash-... (add it to fuzz/seeds/TARGET once fixed,
# so that ctest replays it). Usage: tools/run_fuzzers.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh fuzz
seconds="${1:-300}"
shift || true
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DDUSKMAP_FUZZ=ON -DDUSKMAP_GUI=OFF -DDUSKMAP_TESTS=OFF >/dev/null
cmake --build build-fuzz -j2
targets=("$@")
# Every target there is: one per fuzz/*_fuzz.cpp, so that a new one is never left out.
if ((${#targets[@]} == 0)); then
    for source in fuzz/*_fuzz.cpp; do
        targets+=("$(basename "$source" .cpp)")
    done
fi
mkdir -p build-fuzz/findings
for target in "${targets[@]}"; do
    mkdir -p "build-fuzz/corpus/$target"
    echo "== $target: $seconds s" >&2
    build-fuzz/fuzz/"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$target-" \
        "build-fuzz/corpus/$target" "fuzz/seeds/$target" 2>&1 | grep -E '^(#|==|stat::|SUMMARY|.*ERROR)' | tail -25
done
