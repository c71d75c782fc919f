#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts a virtual display, opens Duskmap on FOLDER, waits for the scan and saves a PNG.
# Usage: tools/screenshot.sh [OPTIONS] FOLDER OUT.png [SECONDS]
#   Without options: the program itself, the whole screen after SECONDS (default 10).
#   --files=SEARCH: the window with its File View showing SEARCH, photographed by the test tool
#   window_shot once the list is loaded; with it --path ("Match entire path"), --limit=N ("Max
#   files to display", 0 for ALL) and --width=PIXELS (the window's width).
#   --zoom=PATH: the row of PATH selected in the tree, the treemap zoomed into its folder (also
#   photographed by window_shot).
#   --compare=BASELINE: the scan compared with BASELINE (a CSV written earlier), the treemap
#   coloured by change, the changed folders open (also photographed by window_shot).
#   --duplicates=MIN: the Duplicates tab after a search for duplicate files of MIN bytes or more
#   (for example 64K), the largest group open and framed on the treemap (also window_shot).
#   --theme=N: the window in appearance N (0 Auto, 1 Light, 2 Dark) with a row selected;
#   --colours: the colours dialog over the scanned window (both photographed by window_shot).
set -euo pipefail
cd "$(dirname "$0")/.."
shot=()
while [[ ${1:-} == --* ]]; do
    shot+=("$1")
    shift
done
folder=${1:?folder to scan}
out=${2:?output png}
wait=${3:-10}
for p in xvfb imagemagick fonts-dejavu-core; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$p" >&2
done
[ -d build ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
if ((${#shot[@]})); then
    cmake --build build --target window_shot >/dev/null
else
    [ -x build/duskmap-gui ] || cmake --build build --target duskmap-gui >/dev/null
fi

display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp &
xvfb=$!
gui=""
trap 'kill $gui $xvfb 2>/dev/null || true' EXIT
sleep 1
if ((${#shot[@]})); then
    DISPLAY=$display XDG_RUNTIME_DIR=$(mktemp -d) build/window_shot "${shot[@]}" "$folder" "$out"
else
    DISPLAY=$display XDG_RUNTIME_DIR=$(mktemp -d) build/duskmap-gui "$folder" >/dev/null 2>&1 &
    gui=$!
    sleep "$wait"
    DISPLAY=$display import -window root "$out"
fi
echo "Wrote $out"
