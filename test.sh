#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs every test: once in Release, once
# with AddressSanitizer and UndefinedBehaviorSanitizer (without the window).
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh test

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUSKMAP_WERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure -j2

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUSKMAP_GUI=OFF \
    -DDUSKMAP_SANITIZE=ON
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j2
