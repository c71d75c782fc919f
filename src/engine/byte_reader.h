#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace duskmap {

// Raised inside a decoder when a field would lie outside its record; the decoder catches it and
// rejects that record alone.
struct TRecordCorrupt {};

// Little-endian reads that check offset and width against the record first.
class TByteReader {
  public:
    explicit TByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    template <typename T> T Read(uint64_t offset) const {
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) throw TRecordCorrupt{};
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof(T)); // little-endian host
        return value;
    }
    uint8_t U8(uint64_t offset) const { return Read<uint8_t>(offset); }
    uint16_t U16(uint64_t offset) const { return Read<uint16_t>(offset); }
    uint32_t U32(uint64_t offset) const { return Read<uint32_t>(offset); }
    uint64_t U64(uint64_t offset) const { return Read<uint64_t>(offset); }
    // length bytes from offset, all inside the record.
    std::span<const uint8_t> Bytes(uint64_t offset, uint64_t length) const {
        if (offset > bytes_.size() || bytes_.size() - offset < length) throw TRecordCorrupt{};
        return bytes_.subspan(offset, length);
    }
    size_t Size() const { return bytes_.size(); }

  private:
    std::span<const uint8_t> bytes_;
};

// The low 48 bits of an NTFS file reference: the record number.
constexpr uint64_t RecordNumberOf(uint64_t reference) {
    return reference & 0xFFFFFFFFFFFFull;
}

} // namespace duskmap
