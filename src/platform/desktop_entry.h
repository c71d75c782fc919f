// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace duskmap {

// The program part of an Exec line, escaped as the Desktop Entry format wants it: the path in
// double quotes with ", `, $ and \ escaped, "%%" for a percent sign, then the escapes of a string
// value (\\, \n, \t, \r). GLib looks for the first word of Exec without undoing "%%", so a path
// with a percent sign is started through /bin/sh. Empty when the path cannot be written in a
// desktop entry at all (not UTF-8, or control characters other than tab and line breaks).
std::string DesktopExecArgument(std::string_view program);

// The program an Exec value starts: its first word with the string escapes, the quoting and
// "%%" undone as a launcher reads them. Empty for an empty value.
std::string DesktopExecProgram(std::string_view execValue);

// text as one word for /bin/sh: in single quotes, a single quote as '\''.
std::string ShellQuoted(std::string_view text);

} // namespace duskmap
