#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the build needs, builds everything and runs every test: once in Release, once
# with AddressSanitizer and UndefinedBehaviorSanitizer (without the window), and the folder walk
# and the MFT reader with ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh test

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUSKMAP_WERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure -j2
# The Debian packages, checked (lintian, desktop and AppStream validators, hardening) and
# unpacked into a fresh root whose programs must run.
tools/build-deb.sh build-deb

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUSKMAP_GUI=OFF \
    -DDUSKMAP_SANITIZE=ON
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j2

# The folder walk's threads under ThreadSanitizer: the engine and the walk's own tests only
# (the 10,000-level chain is left out: under TSan it spends a minute summing up its depth).
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUSKMAP_GUI=OFF \
    -DDUSKMAP_TSAN=ON
cmake --build build-tsan --target walk_test engine_test treemap_test
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/engine/walk_test \
    --gtest_filter=-FolderWalk.TenThousandLevelsDeep
# The MFT pipeline's reading thread and its worker, over the fixture images and damaged forms.
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/engine/engine_test
# The treemap's threads: made, laid out and painted on several, checked against one.
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/treemap/treemap_test \
    --gtest_filter='KeptTreemapTree.*:Images/TreemapGolden.*'
