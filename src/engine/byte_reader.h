// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace duskmap {

// Raised inside a decoder when a field would lie outside its record; the decoder catches it and
// rejects that record alone.
struct TRecordCorrupt {};

// Little-endian reads that check offset and width against the record first. A record may be
// brought in two steps: its first bytes at once, the rest by a completion call the first time a
// read reaches beyond them (most records are decoded from their first few hundred bytes).
class TByteReader {
  public:
    explicit TByteReader(std::span<const uint8_t> bytes) : bytes_(bytes), ready_(bytes.size()) {}
    // Only bytes[0, ready) are in place; complete(context) puts the rest in place.
    TByteReader(std::span<const uint8_t> bytes, size_t ready, void (*complete)(void*),
                void* context)
        : bytes_(bytes), ready_(ready), complete_(complete), context_(context) {}

    template <typename T> T Read(uint64_t offset) const {
        if (offset > ready_ || ready_ - offset < sizeof(T)) reach(offset, sizeof(T));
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
        if (offset > ready_ || ready_ - offset < length) reach(offset, length);
        return bytes_.subspan(offset, length);
    }
    size_t Size() const { return bytes_.size(); }
    // Puts the whole record in place.
    void Complete() const {
        if (ready_ < bytes_.size() && complete_) complete_(context_);
        ready_ = bytes_.size();
    }

  private:
    void reach(uint64_t offset, uint64_t length) const {
        if (offset > bytes_.size() || bytes_.size() - offset < length) throw TRecordCorrupt{};
        Complete();
    }

    std::span<const uint8_t> bytes_;
    mutable size_t ready_;
    void (*complete_)(void*) = nullptr;
    void* context_ = nullptr;
};

// Sums and products of on-disk values: a damaged volume may hold any number, so these stop at
// UINT64_MAX instead of wrapping (a position that large lies beyond every device).
constexpr uint64_t AddSat(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}
constexpr uint64_t MulSat(uint64_t a, uint64_t b) {
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// The low 48 bits of an NTFS file reference: the record number.
constexpr uint64_t RecordNumberOf(uint64_t reference) {
    return reference & 0xFFFFFFFFFFFFull;
}

} // namespace duskmap
