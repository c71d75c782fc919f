#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash, zsh and fish completions offer exactly the switches of the program's table (as
# duskmap --help lists them), nothing after "--", and the installed languages after -setlanguage;
# bash-completion finds the bash file for each command name on its own.
# Usage: tests/completion_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" --component cli >/dev/null
cmake --install "$build" --prefix "$prefix" --component gui >/dev/null
duskmap="$prefix/bin/duskmap"
share="$prefix/share"
status=0
fail() { echo "$*" >&2; status=1; }
same() { # what, expected, got
    [ "$2" = "$3" ] || fail "$1: expected [$(echo $2)], got [$(echo $3)]"
}

table=$("$duskmap" --help | grep -oE '^  --?[a-z]+' | tr -d ' ' | sort -u)
[ "$(wc -l <<<"$table")" -ge 25 ] || fail "duskmap --help lists only: $table"
languages=$(printf '%s\n' en $(cd "$share/locale" && ls -d */LC_MESSAGES/duskmap.mo | cut -d/ -f1) | sort -u)

work=$(mktemp -d -p "$prefix")
cd "$work"
touch -- -file-named-like-a-switch

# The window's program is there unless the build left it out (-DDUSKMAP_GUI=OFF).
commands=(duskmap)
[ -x "$prefix/bin/duskmap-gui" ] && commands+=(duskmap-gui)

# bash, loaded the way bash-completion loads it: by the command's name, for each command.
for command in "${commands[@]}"; do
    test -f "$share/bash-completion/completions/$command" || fail "no bash completion for $command"
done
bashReply() { # words of the line, the last being completed
    XDG_DATA_DIRS="$share" PATH="$prefix/bin:$PATH" bash -c '
        . /usr/share/bash-completion/bash_completion
        __load_completion "$1" || exit 3
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        $(complete -p "${1##*/}" | sed -E "s/.*-F ([^ ]+).*/\1/")
        printf "%s\n" "${COMPREPLY[@]}"' _ "$@"
}
for command in "${commands[@]}"; do
    same "bash switches of $command" "$table" "$(bashReply $command - | sed 's/=.*//' | sort -u)"
done
same "bash after --" "-file-named-like-a-switch" "$(bashReply duskmap -- -)"
same "bash -setlanguage" "$languages" "$(bashReply duskmap -setlanguage '' | sort -u)"
same "bash --sortby=" "$(printf '0\n1\n2')" "$(bashReply duskmap --sortby = '')"

# fish: its own completion engine, asked for the line's candidates.
fishReply() {
    XDG_DATA_DIRS="$share" PATH="$prefix/bin:$PATH" fish --no-config -c \
        "set fish_complete_path \$fish_complete_path $share/fish/vendor_completions.d; complete -C '$*'" |
        cut -f1
}
for command in "${commands[@]}"; do
    test -f "$share/fish/vendor_completions.d/$command.fish" || fail "no fish completion for $command"
    same "fish switches of $command" "$table" "$(fishReply "$command -" | grep -E '^--?[a-z]+$' | sort -u)"
done
same "fish after --" "-file-named-like-a-switch" "$(fishReply "duskmap -- -")"
same "fish -setlanguage" "$languages" "$(fishReply "duskmap -setlanguage " | sort -u)"

# zsh: its compiler checks the file; the specs name the table's switches, and -S ends them at --.
zfile=$(find "$share/zsh" -name _duskmap)
zsh -n "$zfile" || fail "zsh cannot read $zfile"
same "zsh switches" "$table" \
    "$(grep -oE "^ +'(\(- \*\))?--?[a-z]+" "$zfile" | sed -E "s/^ +'(\(- \*\))?//" | sort -u)"
grep -q '_arguments -S' "$zfile" || fail "zsh completion does not stop at --"
head -n 1 "$zfile" | grep -qx '#compdef duskmap duskmap-gui' || fail "zsh #compdef line"
exit $status
