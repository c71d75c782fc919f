#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages (duskmap, duskmap-gui, duskmap-mft-helper) from a copy of this
# working tree, checks them as a distribution would and tries the installed programs.
# Usage: tools/build-deb.sh [OUT_DIR]   (default build-deb/; the packages land there)
#   lintian --pedantic: no error or warning; desktop-file-validate, appstreamcli validate
#   --no-net and hardening-check on the packaged files; then every package unpacked into one
#   fresh root (dpkg-deb -x), whose duskmap --version and headless scan must work, with the
#   file-type names of the plugin and the German catalogue found where they were installed.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh package
out=$(realpath -m "${1:-build-deb}")
version=$(dpkg-parsechangelog -S Version)
rm -rf "$out"
mkdir -p "$out/src"
src="$out/src/duskmap-$version"
mkdir "$src"
# The working tree as it is, without build folders or anything git ignores.
git ls-files -z --cached --others --exclude-standard |
    xargs -0 -I{} sh -c '[ -e "$1" ] && cp --parents -P -- "$1" "$2" || true' _ {} "$src"

ccache=()
if command -v ccache >/dev/null && [ -d /usr/lib/ccache ]; then
    ccache=(env "PATH=/usr/lib/ccache:$PATH" "CCACHE_BASEDIR=$out/src")
fi
(cd "$src" && "${ccache[@]}" dpkg-buildpackage -b -us -uc -j2) >"$out/build.log" 2>&1 || {
    tail -n 40 "$out/build.log" >&2
    echo "build-deb: dpkg-buildpackage failed; see $out/build.log" >&2
    exit 1
}
changes=$(ls "$out"/src/duskmap_"$version"_*.changes)
mv "$out"/src/*.deb "$out"/src/*.changes "$out"/src/*.buildinfo "$out"/
changes="$out/${changes##*/}"
status=0
fail() { echo "build-deb: $*" >&2; status=1; }

# lintian, as strict as it gets: any error or warning fails (overrides need a written reason in
# debian/*.lintian-overrides).
lintian --pedantic --display-info --fail-on error,warning "$changes" >"$out/lintian.txt" 2>&1 ||
    fail "lintian: $(cat "$out/lintian.txt")"
cat "$out/lintian.txt"

# Every package into one fresh root, as an installation would lay them out.
root="$out/root"
mkdir "$root"
for deb in "$out"/*.deb; do dpkg-deb -x "$deb" "$root"; done
dpkg-deb -f "$out"/duskmap_"$version"_*.deb Depends | grep -qi qt && fail "duskmap depends on Qt"
id=io.github.duskmap.Duskmap
desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli"
# Debian 12's C start files (crt1.o, crti.o) carry no CET marker, so no program linked there is
# marked, a plain "int main" built with -fcf-protection included: that check is left to the
# compiled objects (tests/package_test.sh hardening). The MIME plugin's one libc call that could
# be fortified is a memcpy into its caller's buffer, whose size the compiler cannot know.
for binary in "$root"/usr/bin/* "$root"/usr/libexec/*; do
    hardening-check --nocfprotection "$binary" >/dev/null || fail "$(hardening-check "$binary")"
done
for binary in "$root"/usr/lib/*/duskmap/*.so; do
    hardening-check --nocfprotection --nofortify "$binary" >/dev/null || fail "$(hardening-check "$binary")"
done

"$root/usr/bin/duskmap" --version | grep -q "^Duskmap $version$" || fail "duskmap --version"
"$root/usr/bin/duskmap-gui" --version | grep -q "^License MIT" || fail "duskmap-gui --version"
tree="$out/tree"
mkdir -p "$tree/sub"
echo hello >"$tree/sub/a.txt"
head -c 100000 /dev/zero >"$tree/big.bin"
LC_ALL= LANGUAGE= LANG=de_DE.UTF-8 DISPLAY= "$root/usr/bin/duskmap" \
    --export="$out/files.csv" --exportfiletypes="$out/types.csv" "$tree" || fail "headless scan"
grep -q 'sub/a.txt' "$out/files.csv" || fail "the scan's CSV lacks sub/a.txt"
grep -q '"Erweiterung"\|Erweiterung,' "$out/types.csv" || fail "no German catalogue: $(head -n 1 "$out/types.csv")"
grep -q '^".txt",' "$out/types.csv" || fail "no .txt row: $(cat "$out/types.csv")"
grep -q 'Textdokument\|text document' "$out/types.csv" || fail "no type names: $(cat "$out/types.csv")"
ls -l "$out"/*.deb
exit $status
