// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string_view>

namespace duskmap {

// Where the extension of a file name starts: at its last ".", except for a versioned shared
// library ("libc.so.6", "libstdc++.so.6.0.30"), whose extension is the ".so" before the version
// numbers, so that the version does not become a type of its own. npos when the name has no
// dot. Every place that names a file's type (statistics, colours, icons, search) asks here.
inline size_t ExtensionStart(std::string_view name) {
    const size_t last = name.rfind('.');
    if (last == std::string_view::npos || last + 1 == name.size()) return last;
    // The version: one or more groups of "." and digits at the end of the name.
    size_t start = name.size();
    while (start > 0) {
        size_t digits = start;
        while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
            --digits;
        if (digits == start || digits == 0 || name[digits - 1] != '.') break;
        start = digits - 1;
    }
    if (start == name.size() || start < 3) return last;
    const std::string_view so = name.substr(start - 3, 3);
    const bool isSo =
        so[0] == '.' && (so[1] == 's' || so[1] == 'S') && (so[2] == 'o' || so[2] == 'O');
    return isSo ? start - 3 : last;
}

// The text of a name from ExtensionStart on (".so.6" of "libc.so.6"): what the extension is
// made from, for a cache of the last one; empty when the name has no dot.
inline std::string_view ExtensionText(std::string_view name) {
    const size_t start = ExtensionStart(name);
    return start == std::string_view::npos ? std::string_view() : name.substr(start);
}

// The extension itself, dot included and case kept (".so" of "libc.so.6", ".gz" of
// "archive.tar.gz"); empty when the name has no dot. ExtensionOfText takes what ExtensionText
// gave.
inline std::string_view ExtensionOfText(std::string_view text) {
    return text.size() > 3 && text.find('.', 1) != std::string_view::npos ? text.substr(0, 3)
                                                                          : text;
}
inline std::string_view ExtensionOf(std::string_view name) {
    return ExtensionOfText(ExtensionText(name));
}

} // namespace duskmap
