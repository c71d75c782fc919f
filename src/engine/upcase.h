// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace duskmap {

// Upper-case form of every UTF-16 code unit, as NTFS keeps it in $UpCase.
using TUpcaseTable = std::array<uint16_t, 65536>;

// "a" to "z" map to "A" to "Z", every other code unit to itself.
TUpcaseTable BuiltInUpcaseTable();

// The process-wide table every name comparison uses. Starts as the built-in table.
const TUpcaseTable& UpcaseTable();
// Loads "upcase.dat" from folder when it is exactly 131072 bytes (65536 little-endian code
// units); otherwise installs the built-in table. True when the file was used.
bool LoadUpcaseTableFile(const std::string& folder);
// Replaces the table, for example with a volume's own $UpCase (little-endian bytes; a short
// buffer leaves the remaining entries as they were).
void SetUpcaseTable(std::span<const uint8_t> littleEndianTable);
void SetUpcaseTable(const TUpcaseTable& table);

// Compares two names through the table, code unit by code unit of their UTF-16 form: 0 when both
// are absent, -1 when only a is, 1 when only b is; else the difference of the first mapped code
// units that differ, 0 when both end together (an ended name reads as code unit 0). Names are
// UTF-8; bytes that are not valid UTF-8 count as the code units 0xDC80 to 0xDCFF.
int CompareUpcase(const char* a, const char* b);
int CompareUpcase(const char* a, size_t aLength, const char* b, size_t bLength);

} // namespace duskmap
