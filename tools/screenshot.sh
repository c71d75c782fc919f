#!/usr/bin/env bash
# Starts a virtual display, opens Duskmap on FOLDER, waits for the scan and saves a PNG of the
# screen. Usage: tools/screenshot.sh FOLDER OUT.png [SECONDS_TO_WAIT]
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:?folder to scan}
out=${2:?output png}
wait=${3:-10}
for p in xvfb imagemagick fonts-dejavu-core; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$p" >&2
done
[ -x build/duskmap-gui ] || { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null && cmake --build build; }

display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp &
xvfb=$!
trap 'kill $gui $xvfb 2>/dev/null || true' EXIT
sleep 1
DISPLAY=$display XDG_RUNTIME_DIR=$(mktemp -d) build/duskmap-gui "$folder" >/dev/null 2>&1 &
gui=$!
sleep "$wait"
DISPLAY=$display import -window root "$out"
echo "Wrote $out"
