// SPDX-License-Identifier: MIT
#include "engine/utf.h"

#include <cstring>
#include <vector>

namespace duskmap {

namespace {

// Decodes one sequence at text[pos]: code point and length, or length 0 when invalid.
// allowSurrogates accepts the three-byte forms of U+D800..U+DFFF.
std::pair<uint32_t, size_t> decode(std::string_view text, size_t pos, bool allowSurrogates) {
    // Reads the byte at an offset from pos as unsigned, so lead ranges compare as 0x00..0xFF.
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[pos + i]); };
    const uint8_t lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    size_t length;
    uint32_t cp;
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
    } else {
        // Continuation bytes (0x80..0xBF), 0xC0, 0xC1 and 0xF5..0xFF never start a sequence.
        return {0, 0};
    }
    // A sequence cut off by the end of text is invalid, and no byte past the end is read.
    if (pos + length > text.size()) return {0, 0};
    for (size_t i = 1; i < length; ++i) {
        // Each following byte must be 10xxxxxx, and its low six bits are appended. For example, E2
        // 82 AC gives 0x2, then 0x82, then 0x20AC.
        if ((byte(i) & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    // Two-byte overlongs are already excluded by the lead range. The three- and four-byte forms
    // are checked by their value.
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    // A four-byte form such as F4 90 80 80 decodes above U+10FFFF and is refused here.
    if (overlong || cp > 0x10FFFF || (surrogate && !allowSurrogates)) return {0, 0};
    return {cp, length};
}

} // namespace

uint16_t TUtf16Reader::Next() {
    // The low half of a pair split on the previous call comes out before any new bytes are read.
    if (pendingLow_) {
        const uint16_t low = pendingLow_;
        pendingLow_ = 0;
        return low;
    }
    // Past the end every call gives 0, which callers take as the terminator.
    if (pos_ >= text_.size()) return 0;
    const auto [cp, length] = decode(text_, pos_, true);
    // An invalid byte advances by one only, so the next byte can still start a valid sequence. For
    // example, 0xE9 gives 0xDCE9.
    if (length == 0) return static_cast<uint16_t>(0xDC00 + static_cast<uint8_t>(text_[pos_++]));
    pos_ += length;
    if (cp < 0x10000) return static_cast<uint16_t>(cp);
    // U+1F600 gives 0xD83D now and leaves 0xDE00 for the next call.
    pendingLow_ = static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    return static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10));
}

void AppendUtf16AsUtf8(std::span<const uint16_t> units, std::string& out) {
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t cp = units[i];
        // A high surrogate is joined only with a low one directly after it. Any other surrogate
        // passes through alone and takes the three-byte branch.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        // Byte count by value: one below 0x80, two below 0x800, three below 0x10000, four above.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
}

void AssignUtf16LeAsUtf8(std::span<const uint8_t> bytes, std::string& out) {
    const size_t units = bytes.size() / 2;
    const uint8_t* const in = bytes.data();
    // Plain ASCII, the common case: one byte a unit; four units checked at a time.
    size_t ascii = 0;
    // Four units (eight bytes) are loaded into one word through memcpy, which allows an unaligned
    // buffer. The loop stops at the first group holding a unit that is not ASCII.
    for (uint64_t four; ascii + 4 <= units; ascii += 4) {
        std::memcpy(&four, in + 2 * ascii, 8);
        if ((four & 0xFF80FF80FF80FF80ull) != 0) break;
    }
    // Finishes unit by unit, both for a tail shorter than four and inside the group that stopped
    // the loop, so ascii ends at the first non-ASCII unit.
    while (ascii < units && in[2 * ascii + 1] == 0 && in[2 * ascii] < 0x80)
        ++ascii;
    // All ASCII: each unit's low byte is the character itself.
    if (ascii == units) {
        out.resize(units);
        char* const o = out.data();
        for (size_t i = 0; i < units; ++i)
            o[i] = static_cast<char>(in[2 * i]);
        return;
    }
    // Otherwise the whole buffer is decoded again as units, the ASCII start included. An odd
    // trailing byte is ignored.
    std::vector<uint16_t> all(units);
    for (size_t i = 0; i < units; ++i)
        all[i] = static_cast<uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
    out.clear();
    AppendUtf16AsUtf8(all, out);
}

size_t Utf16Length(std::string_view text) {
    TUtf16Reader reader(text);
    size_t count = 0;
    // Names never contain NUL, so 0 marks the end.
    while (reader.Next() != 0)
        ++count;
    return count;
}

std::string_view Utf16Prefix(std::string_view text, size_t maxUnits) {
    size_t units = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const auto [cp, length] = decode(text, pos, true);
        // An invalid byte counts as one unit, as TUtf16Reader gives it one.
        const size_t step = length == 0 ? 1 : length; // a stray byte is one unit
        // A code point above U+FFFF needs two units, so it is left out whole when only one
        // remains. For example, maxUnits 3 on "ab" followed by U+1F600 gives "ab".
        const size_t need = cp >= 0x10000 ? 2 : 1;
        if (units + need > maxUnits) break;
        units += need;
        pos += step;
    }
    return text.substr(0, pos);
}

bool IsValidUtf8(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        // Surrogates are refused here, unlike in TUtf16Reader, so their three-byte forms make the
        // text invalid.
        const auto [cp, length] = decode(text, pos, false);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// Upper-case hex only, as AppendEscapedUtf8 writes it. The -1 ends a digit run.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

void AppendEscapedUtf8(std::string& out, std::string_view bytes) {
    size_t pos = 0;
    // The leading ASCII is copied in one append, since ASCII bytes never need escaping.
    while (pos < bytes.size() && static_cast<uint8_t>(bytes[pos]) < 0x80)
        ++pos;
    out.append(bytes.data(), pos);
    static constexpr char kHex[] = "0123456789ABCDEF";
    size_t runStart = std::string_view::npos; // of the bytes waiting to be escaped
    // One escape covers a whole run of consecutive bad bytes. For example, "\xE9\xE8" becomes
    // U+FFFD[E9E8].
    const auto endRun = [&](size_t end) {
        if (runStart == std::string_view::npos) return;
        out += kReplacement;
        out += '[';
        for (size_t i = runStart; i < end; ++i) {
            const auto b = static_cast<uint8_t>(bytes[i]);
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
        out += ']';
        runStart = std::string_view::npos;
    };
    while (pos < bytes.size()) {
        const auto [cp, length] = decode(bytes, pos, false);
        // A literal U+FFFD joins the run and is written as its bytes EFBFBD, so unescaping gives
        // it back.
        if (length == 0 || cp == 0xFFFD) {
            if (runStart == std::string_view::npos) runStart = pos;
            pos += length == 0 ? 1 : length;
            continue;
        }
        // A valid sequence ends any waiting run before it is copied as it is.
        endRun(pos);
        out.append(bytes.data() + pos, length);
        pos += length;
    }
    // Flushes a run that reaches the end of the bytes.
    endRun(pos);
}

void UnescapeUtf8(std::string& text) {
    // Nothing before the first U+FFFD changes, so reading and writing both start there.
    size_t found = text.find(kReplacement);
    if (found == std::string::npos) return;
    // write never passes read, because an escape is longer than the bytes it stands for. That lets
    // the rewrite happen in place.
    size_t write = found;
    size_t read = found;
    while (read < text.size()) {
        if (text.compare(read, kReplacement.size(), kReplacement) == 0) {
            // U+FFFD '[' hex pairs ']'
            size_t end = read + kReplacement.size();
            if (end < text.size() && text[end] == '[') {
                size_t digits = end + 1;
                while (digits < text.size() && hexValue(text[digits]) >= 0)
                    ++digits;
                const size_t count = digits - end - 1;
                // The digit count must be even and nonzero, and a closing bracket must follow. For
                // example, U+FFFD[E9] becomes byte 0xE9, while U+FFFD[E] and U+FFFD[41] stay as
                // text.
                bool escaped =
                    count > 0 && count % 2 == 0 && digits < text.size() && text[digits] == ']';
                // Only bytes from 0x80 up are ever escaped: an escape never hides a separator,
                // a quote or a NUL.
                for (size_t i = end + 1; escaped && i < digits; i += 2)
                    escaped = hexValue(text[i]) >= 8;
                if (escaped) {
                    for (size_t i = end + 1; i < digits; i += 2)
                        text[write++] =
                            static_cast<char>(hexValue(text[i]) * 16 + hexValue(text[i + 1]));
                    read = digits + 1;
                    continue;
                }
            }
        }
        // Anything that is not an escape is copied byte by byte, including a U+FFFD left as text.
        text[write++] = text[read++];
    }
    text.resize(write);
}

} // namespace duskmap
