#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders the application icon's PNGs for the hicolor theme from its SVG with rsvg-convert
# (Debian: librsvg2-bin). The PNGs are committed, so a build needs no SVG renderer; run this
# after changing data/icons/io.github.duskmap.Duskmap.svg.
set -euo pipefail
cd "$(dirname "$0")/../data/icons"
id=io.github.duskmap.Duskmap
for size in 16 22 24 32 48 64 128 256 512; do
    mkdir -p "hicolor/${size}x${size}/apps"
    rsvg-convert -w "$size" -h "$size" "$id.svg" -o "hicolor/${size}x${size}/apps/$id.png"
done
