// SPDX-License-Identifier: MIT
#include "platform/desktop_entry.h"

namespace duskmap {

namespace {

// One argument of an Exec line: quoted, with the characters a quote reserves escaped, and the
// percent sign doubled so that it is no field code.
std::string execQuoted(std::string_view text) {
    // For example, a"b%c becomes "a\"b%%c": the backslash goes before the quote, and the percent
    // sign is doubled after it.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
        if (c == '%') out += '%';
    }
    return out + '"';
}

// The escapes of a desktop entry's string value.
std::string stringValue(std::string_view text) {
    // This is applied after execQuoted, so every backslash from the quoting is doubled again: \"
    // in the quoted form is written as \\" in the file.
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// UTF-8 without control characters but tab and line breaks, which have escapes.
bool writableInEntry(std::string_view text) {
    // A lead byte of 0xC2..0xDF, 0xE0..0xEF or 0xF0..0xF4 sets a length of 2, 3 or 4. Each
    // following byte must have its top bits set to 10. Only these two things are checked for
    // multi-byte characters.
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
            ++i;
            continue;
        }
        const size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                              : c >= 0xE0 && c <= 0xEF ? 3
                              : c >= 0xF0 && c <= 0xF4 ? 4
                                                       : 0;
        // Any other lead byte fails, and so does a sequence cut short by the end of the text.
        if (length == 0 || i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

} // namespace

std::string DesktopExecArgument(std::string_view program) {
    if (!writableInEntry(program)) return {};
    std::string command = execQuoted(program);
    // The shell gets the path as $0 and the launcher's arguments after it, so the first word of
    // Exec becomes /bin/sh, which contains no percent sign.
    if (program.find('%') != std::string_view::npos)
        command = "/bin/sh -c " + execQuoted("exec \"$0\" \"$@\"") + " " + command;
    return stringValue(command);
}

std::string DesktopExecProgram(std::string_view value) {
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        // The first pass undoes the string-value escapes, with \s meaning a space. A backslash at
        // the very end is kept as it is.
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            unescaped += next == 's'   ? ' '
                         : next == 'n' ? '\n'
                         : next == 't' ? '\t'
                         : next == 'r' ? '\r'
                                       : next;
        } else {
            unescaped += value[i];
        }
    }
    std::string word;
    const bool quoted = unescaped.starts_with('"');
    // The second pass takes the first word: up to the closing quote when quoted, otherwise up to a
    // space or tab. For example, "/opt/a b/x" %f gives /opt/a b/x.
    for (size_t i = quoted ? 1 : 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (quoted ? c == '"' : c == ' ' || c == '\t') break;
        // Inside quotes, a backslash keeps the next character as it is.
        if (quoted && c == '\\' && i + 1 < unescaped.size()) {
            word += unescaped[++i];
        } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
            word += unescaped[++i];
        } else {
            word += c;
        }
    }
    return word;
}

// For example, it's becomes 'it'\''s'.
std::string ShellQuoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

} // namespace duskmap
