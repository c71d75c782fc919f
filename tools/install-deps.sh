#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages a build needs, only when some are missing.
# Usage: tools/install-deps.sh run|test|bench|fuzz|package
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libpng-dev libxxhash-dev qt6-base-dev shared-mime-info
          adwaita-icon-theme gettext qt6-translations-l10n)
# ncdu exports: RapidJSON's streaming reader, zlib for compressed ones.
packages+=(rapidjson-dev zlib1g-dev)
# ext2/3/4 file systems are read from their tables through e2fsprogs' library; the tests and the
# bench make their images with mke2fs and change them with debugfs.
packages+=(libext2fs-dev)
case "${1:-run}" in
    test | bench | fuzz) packages+=(e2fsprogs) ;;
esac
case "${1:-run}" in
    test) packages+=(libgtest-dev ntfs-3g sleuthkit python3 util-linux imagemagick dbus-daemon
                     desktop-file-utils xdg-utils libglib2.0-bin locales
                     appstream man-db devscripts libxml2-utils file binutils bash-completion zsh
                     fish
                     ncdu gdu) ;;
    package) packages+=(debhelper dpkg-dev fakeroot lintian devscripts appstream
                        desktop-file-utils zlib1g-dev) ;;
    bench) packages+=(libgtest-dev libbenchmark-dev ntfs-3g sleuthkit gdu ncdu time bc util-linux
                      fdupes jdupes python3) ;;
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}" >&2
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# The number-format tests switch the C library and Qt into these locales; a fresh system has only C.
if [ "${1:-run}" = test ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    for name in de_DE fr_FR en_US; do
        locale -a 2>/dev/null | grep -qix "$name.utf-\?8" ||
            $sudo localedef -i "$name" -f UTF-8 "$name.UTF-8"
    done
fi
