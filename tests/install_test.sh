#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cmake --install into a fresh prefix gives a working tree: the program runs and finds its MIME
# plugin, and the manual page and the bash completion are there and name every switch of --help.
# Usage: tests/install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
duskmap="$prefix/bin/duskmap"
man="$prefix/share/man/man1/duskmap.1"
completion="$prefix/share/bash-completion/completions/duskmap"
"$duskmap" --version | grep -q '^Duskmap '
test -f "$man"
bash -n "$completion"

mkdir "$prefix/src"
echo hello > "$prefix/src/a.txt"
"$duskmap" --exportfiletypes="$prefix/types.csv" "$prefix/src"
grep -q '^".txt","plain text document",' "$prefix/types.csv" || {
    echo "the installed program did not find its MIME plugin:" >&2
    cat "$prefix/types.csv" >&2
    exit 1
}

# The installed catalogues are found under share/locale.
test -f "$prefix/share/locale/de/LC_MESSAGES/duskmap.mo"
LC_ALL= LANGUAGE= LANG=de_DE.UTF-8 "$duskmap" --exportfiletypes="$prefix/types-de.csv" "$prefix/src"
head -c 60 "$prefix/types-de.csv" | grep -q 'Erweiterung,Dateityp' || {
    echo "the installed program did not find its German catalogue:" >&2
    head -n 1 "$prefix/types-de.csv" >&2
    exit 1
}

# The MFT helper and the polkit action that names it.
helper="$prefix/libexec/duskmap-mft-helper"
test -x "$helper"
policy="$prefix/share/polkit-1/actions/org.duskmap.mft-helper.policy"
grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">$helper</annotate>" "$policy" || {
    echo "the polkit action does not name the installed helper" >&2
    exit 1
}
if command -v xmllint >/dev/null; then xmllint --noout "$policy"; fi
"$helper" 2>/dev/null && { echo "the helper ran without a device" >&2; exit 1; }

status=0
for name in $("$duskmap" --help | grep -oE '^  --?[a-z]+' | tr -d ' '); do
    grep -q -- "${name//-/\\\\-}" "$man" || { echo "man page lacks $name" >&2; status=1; }
    grep -qw -- "$name" "$completion" || { echo "completion lacks $name" >&2; status=1; }
done
if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$man" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "man page warnings: $warnings" >&2; status=1; }
fi
# The completion offers switches and their values.
reply=$(bash -c '. "$1"; COMP_WORDS=(duskmap --exprt); COMP_WORDS[1]=--treemaps; COMP_CWORD=1
    _duskmap; echo "${COMPREPLY[*]}"' _ "$completion")
[ "$reply" = "--treemapsize=" ] || { echo "completion of --treemaps gave: $reply" >&2; status=1; }
exit $status
