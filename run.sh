#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Duskmap and runs it on SOURCE (default: your home folder). With a display the window
# opens; without one a headless scan writes its exports to ./duskmap-out/.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUSKMAP_TESTS=OFF >/dev/null
cmake --build build --target duskmap duskmap-gui duskmap_mime

source="${1:-$HOME}"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/duskmap-gui ]; then
    exec build/duskmap-gui "$source"
fi
mkdir -p duskmap-out
stamp=$(date +%Y%m%d-%H%M%S)
build/duskmap --export="duskmap-out/files-$stamp.csv" \
    --exportfiletypes="duskmap-out/types-$stamp.csv" "$source"
echo "Wrote duskmap-out/files-$stamp.csv and duskmap-out/types-$stamp.csv"
