#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a distribution checks before it takes the program, on this build and its installed tree.
# Usage: tests/package_test.sh CHECK BUILD_DIR SOURCE_DIR
#   metadata    desktop-file-validate on the desktop entry, appstreamcli on the metainfo, the
#               icon's sizes, the MIME type and the polkit action
#   manpages    man --warnings on every installed manual page, one for every installed program
#   hardening   hardening-check on every installed program and library
#   components  the cli component needs no Qt; the components together make the whole install;
#               installing leaves nothing new in the build tree
set -euo pipefail
check=$1 build=$(realpath "$2") source=$(realpath "$3")
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
status=0
fail() { echo "$*" >&2; status=1; }
id=io.github.duskmap.Duskmap

case $check in
metadata)
    DESTDIR="$prefix" cmake --install "$build" --prefix /usr >/dev/null
    share="$prefix/usr/share"
    out=$(desktop-file-validate "$share/applications/$id.desktop" 2>&1) || fail "$out"
    # Hints are advice (System and Utility are both main categories, as wanted); anything
    # stronger fails.
    if grep -vE ': hint: ' <<<"$out" | grep -q .; then fail "desktop-file-validate: $out"; fi
    grep -qx "Exec=duskmap-gui %F" "$share/applications/$id.desktop" || fail "Exec line"
    grep -qx "Icon=$id" "$share/applications/$id.desktop" || fail "Icon line"
    appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" || fail "appstreamcli"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" \
        "$share/metainfo/$id.metainfo.xml" || fail "metainfo launchable"
    # Each screenshot of the metainfo is a picture in docs/.
    for shot in $(grep -oE 'docs/[a-z-]+\.png' "$share/metainfo/$id.metainfo.xml"); do
        test -f "$source/$shot" || fail "metainfo names $shot, which docs/ lacks"
    done
    # The program's version is the newest release.
    version=$("$prefix/usr/bin/duskmap" --version | head -n 1 | cut -d' ' -f2)
    grep -m1 '<release ' "$share/metainfo/$id.metainfo.xml" | grep -q "version=\"$version\"" ||
        fail "metainfo's newest release is not $version"
    for size in 16 22 24 32 48 64 128 256 512; do
        png="$share/icons/hicolor/${size}x${size}/apps/$id.png"
        file "$png" | grep -q "PNG image data, $size x $size," || fail "icon $png"
    done
    xmllint --noout "$share/icons/hicolor/scalable/apps/$id.svg" \
        "$share/icons/hicolor/symbolic/apps/$id-symbolic.svg" "$share/mime/packages/duskmap-mft.xml" \
        "$share/polkit-1/actions/org.duskmap.mft-helper.policy" || fail "XML"
    grep -q '<annotate key="org.freedesktop.policykit.exec.path">/usr/libexec/duskmap-mft-helper<' \
        "$share/polkit-1/actions/org.duskmap.mft-helper.policy" || fail "polkit action path"
    ;;
manpages)
    cmake --install "$build" --prefix "$prefix" >/dev/null
    for program in "$prefix"/bin/* "$prefix"/libexec/*; do
        name=${program##*/}
        pages=("$prefix"/share/man/man*/"$name".[18])
        test -f "${pages[0]}" || fail "no manual page for $name"
    done
    for page in "$prefix"/share/man/man*/*; do
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "$page: $warnings"
        for variable in XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME DUSKMAP_WALK_THREADS LANGUAGE LANG; do
            case ${page##*/} in duskmap.1 | duskmap-gui.1)
                grep -E '^\.BR? ' "$page" | grep -qw -- "$variable" || fail "${page##*/} lacks $variable"
            esac
        done
    done
    ;;
hardening)
    # Debian 12's C start files carry no CET marker, so no linked program is marked (a plain
    # "int main" built with -fcf-protection neither): control-flow protection is checked on the
    # compiled objects instead. The MIME plugin's only fortifiable call is a memcpy into its
    # caller's buffer, of a size no compiler can know.
    cmake --install "$build" --prefix "$prefix" >/dev/null
    for binary in "$prefix"/bin/* "$prefix"/libexec/*; do
        hardening-check --nocfprotection "$binary" >/dev/null || fail "$(hardening-check "$binary")"
    done
    for binary in "$prefix"/lib/duskmap/*.so; do
        hardening-check --nocfprotection --nofortify "$binary" >/dev/null ||
            fail "$(hardening-check "$binary")"
    done
    if [ "$(uname -m)" = x86_64 ]; then
        for object in src/app/CMakeFiles/duskmap-mft-helper.dir/mft_helper_main.cpp.o \
            src/app/CMakeFiles/duskmap.dir/main.cpp.o src/gui/CMakeFiles/duskmap-gui.dir/gui_main.cpp.o; do
            [ -f "$build/$object" ] || continue
            readelf -n "$build/$object" | grep -q 'x86 feature: IBT, SHSTK' ||
                fail "$object is not built with -fcf-protection"
        done
    fi
    ;;
components)
    before=$(mktemp -p "$prefix")
    touch "$before"
    sleep 1
    for component in cli gui helper integration; do
        DESTDIR="$prefix/$component" cmake --install "$build" --prefix /usr --component "$component" >/dev/null
        (cd "$prefix/$component" && find . ! -type d) | sort >"$prefix/$component.list"
        test -s "$prefix/$component.list" || fail "component $component installs nothing"
    done
    DESTDIR="$prefix/all" cmake --install "$build" --prefix /usr >/dev/null
    (cd "$prefix/all" && find . ! -type d) | sort >"$prefix/all.list"
    cmp -s "$prefix/all.list" <(sort -u "$prefix"/{cli,gui,helper,integration}.list) ||
        fail "files outside the components: $(comm -23 "$prefix/all.list" <(sort -u "$prefix"/{cli,gui,helper,integration}.list))"
    for file in $(find "$prefix/cli" -type f); do
        if readelf -d "$file" 2>/dev/null | grep -q 'NEEDED.*libQt'; then fail "$file needs Qt"; fi
    done
    grep -qx './usr/bin/duskmap' "$prefix/cli.list" || fail "cli lacks duskmap"
    grep -qx './usr/libexec/duskmap-mft-helper' "$prefix/helper.list" || fail "helper lacks the helper"
    # (The tests running beside this one write below Testing/ and tests/.)
    new=$(find "$build" -maxdepth 2 -newer "$before" ! -type d ! -name 'install_manifest*.txt' \
        ! -path "$build/Testing/*" ! -path "$build/tests/*" ! -path "$build/fuzz/*")
    [ -z "$new" ] || fail "installing wrote into the build tree: $new"
    ;;
*)
    echo "unknown check $check" >&2
    exit 2
    ;;
esac
exit $status
