// SPDX-License-Identifier: MIT
#pragma once

// Where the fields this reader uses lie in NTFS's on-disk structures: byte offsets from the start
// of each structure, all values little-endian. The decoder and the volume reader name them from
// here; the tests' record builder keeps its own numbers, so that a wrong offset here shows.

#include <cstddef>
#include <cstdint>

namespace duskmap::ntfs {

// The boot sector (sector 0 of the volume).
namespace boot {
inline constexpr size_t kOemName = 3;              // "NTFS    ", 8 bytes
inline constexpr size_t kBytesPerSector = 0x0B;    // 16-bit
inline constexpr size_t kSectorsPerCluster = 0x0D; // 8-bit; above 0x80 a negative power of two
inline constexpr size_t kNumberSectors = 0x28;     // 64-bit
inline constexpr size_t kMftLcn = 0x30;            // 64-bit
inline constexpr size_t kMftMirrLcn = 0x38;        // 64-bit
inline constexpr size_t kRecordSize = 0x40;        // 8-bit: clusters, or a negative power of two
inline constexpr size_t kSerialNumber = 0x48;      // 64-bit
inline constexpr size_t kEndMark = 510;            // 0x55, 0xAA
} // namespace boot

// The header of a file record.
namespace record {
inline constexpr size_t kSignature = 0;            // "FILE"
inline constexpr size_t kUpdateSequenceOffset = 4; // 16-bit
inline constexpr size_t kUpdateSequenceCount = 6;  // 16-bit, the sequence number included
inline constexpr size_t kFirstAttribute = 20;      // 16-bit
inline constexpr size_t kFlags = 22;               // 16-bit: 0x1 in use, 0x2 directory
inline constexpr size_t kBytesInUse = 24;          // 32-bit
inline constexpr size_t kBaseRecord = 32;          // 64-bit reference; 0 in a base record
inline constexpr size_t kHeaderSize = 48;          // the least a record can be
inline constexpr size_t kSectorSize = 512;         // the unit the update sequence protects
} // namespace record

// The header of an attribute, and the fields of each form.
namespace attribute {
inline constexpr size_t kType = 0;          // 32-bit; kEnd after the last attribute
inline constexpr size_t kLength = 4;        // 32-bit
inline constexpr size_t kNonResident = 8;   // 8-bit: 1 non-resident
inline constexpr size_t kNameLength = 9;    // 8-bit, in UTF-16 units
inline constexpr size_t kValueLength = 16;  // resident: 32-bit
inline constexpr size_t kValueOffset = 20;  // resident: 16-bit
inline constexpr size_t kMappingPairs = 32; // non-resident: 16-bit offset of the runs
inline constexpr size_t kDataSize = 48;     // non-resident: 64-bit
inline constexpr size_t kValidSize = 56;    // non-resident: 64-bit

inline constexpr uint32_t kStandardInformation = 0x10, kAttributeList = 0x20, kFileName = 0x30,
                          kData = 0x80, kEnd = 0xFFFFFFFF;
} // namespace attribute

// One entry of an $ATTRIBUTE_LIST value.
namespace list_entry {
inline constexpr size_t kType = 0;       // 32-bit
inline constexpr size_t kLength = 4;     // 16-bit
inline constexpr size_t kReference = 16; // 64-bit reference of the record holding it
} // namespace list_entry

// The value of $FILE_NAME.
namespace file_name {
inline constexpr size_t kParent = 0;      // 64-bit reference
inline constexpr size_t kNameLength = 64; // 8-bit, in UTF-16 units
inline constexpr size_t kNamespace = 65;  // 8-bit: 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
inline constexpr size_t kName = 66;       // UTF-16
inline constexpr uint8_t kDosNamespace = 2;
} // namespace file_name

// The value of $STANDARD_INFORMATION.
namespace standard_information {
inline constexpr size_t kCreated = 0;     // FILETIME
inline constexpr size_t kModified = 8;    // FILETIME
inline constexpr size_t kAccessed = 24;   // FILETIME
inline constexpr size_t kAttributes = 32; // 32-bit DOS attributes
} // namespace standard_information

} // namespace duskmap::ntfs
