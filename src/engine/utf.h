// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace duskmap {

// Reads UTF-8 text as UTF-16 code units. A code point above U+FFFF gives its surrogate pair;
// encoded surrogates (as NTFS names may hold them) give themselves; a byte that does not start a
// valid sequence gives 0xDC00 + the byte, so a name that is not UTF-8 still sorts by its bytes.
class TUtf16Reader {
  public:
    explicit TUtf16Reader(std::string_view text) : text_(text) {}
    // The next code unit, 0 at the end.
    uint16_t Next();

  private:
    std::string_view text_;
    size_t pos_ = 0;
    uint16_t pendingLow_ = 0;
};

// Appends UTF-16 code units as UTF-8, lone surrogates as their three-byte form, so that
// TUtf16Reader gives back the same units.
void AppendUtf16AsUtf8(std::span<const uint16_t> units, std::string& out);

// The same for code units stored little-endian, as NTFS stores names: out is replaced, its
// capacity kept.
void AssignUtf16LeAsUtf8(std::span<const uint8_t> bytes, std::string& out);

// Number of UTF-16 code units of a UTF-8 name.
size_t Utf16Length(std::string_view text);

// The longest start of text that holds at most maxUnits UTF-16 code units and ends on a
// character boundary (a character is never cut, nor a surrogate pair split).
std::string_view Utf16Prefix(std::string_view text, size_t maxUnits);

// Whether text is valid UTF-8 (surrogates excluded), so that it can be shown as it is.
bool IsValidUtf8(std::string_view text);

// Appends bytes as valid UTF-8 that still says exactly which bytes they were: each run of bytes
// that are not valid UTF-8 (a lone surrogate's three bytes, a name's stray bytes) is written as
// U+FFFD followed by the run in upper-case hex between brackets ("caf\xE9" as "caf\uFFFD[E9]"),
// and so is every U+FFFD of the text itself, so that a name that looks like an escape can never
// be taken for one. Text that is valid UTF-8 without U+FFFD is appended unchanged.
void AppendEscapedUtf8(std::string& out, std::string_view bytes);

// Turns every escape AppendEscapedUtf8 writes back into its bytes, in place. A U+FFFD not
// followed by such an escape (upper-case hex between brackets, two digits a byte, every byte
// 0x80 or above as every escaped byte is) stays as it is.
void UnescapeUtf8(std::string& text);

} // namespace duskmap
