// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace duskmap::test {

// Builds raw NTFS file records for decoder tests: header, attributes, end marker and the update
// sequence (fixups) as a volume holds them.
class RecordBuilder {
  public:
    // The record starts as size zero bytes. Build splits it into 512-byte sectors, so 1024 gives
    // two. flags is written at offset 22 and baseReference at offset 32 of the header.
    explicit RecordBuilder(uint32_t size = 1024, uint16_t flags = 1, uint64_t baseReference = 0)
        : record_(size, 0), flags_(flags), base_(baseReference) {}

    RecordBuilder& StandardInformation(uint64_t created, uint64_t modified, uint64_t accessed,
                                       uint32_t attributes) {
        // The 48-byte value holds the three times at 0, 8 and 24 and the attribute bits at 32. The
        // eight bytes at 16 stay zero.
        std::vector<uint8_t> value(48, 0);
        put(value, 0, created);
        put(value, 8, modified);
        put(value, 24, accessed);
        put(value, 32, attributes);
        return Resident(0x10, value);
    }
    RecordBuilder& FileName(uint64_t parentReference, const std::u16string& name,
                            uint8_t nameSpace = 1) {
        // The layout is the parent reference at 0, the length in UTF-16 units at 64, the namespace
        // at 65 and the name from 66. For example, u"a.txt" gives 66 + 10 = 76 bytes. The length
        // is one byte, so it wraps past 255 units.
        std::vector<uint8_t> value(66 + name.size() * 2, 0);
        put(value, 0, parentReference);
        value[64] = static_cast<uint8_t>(name.size());
        value[65] = nameSpace;
        std::memcpy(value.data() + 66, name.data(), name.size() * 2);
        return Resident(0x30, value);
    }
    RecordBuilder& ResidentData(uint32_t length, const std::u16string& streamName = {}) {
        // The contents are length bytes of 'd', so tests can search for a run of that byte after
        // sanitizing.
        return Resident(0x80, std::vector<uint8_t>(length, 'd'), streamName);
    }
    // A non-resident $DATA attribute with the given mapping pairs (end marker added).
    RecordBuilder& NonResidentData(uint64_t dataSize, std::vector<uint8_t> pairs,
                                   const std::u16string& streamName = {},
                                   uint64_t validSize = UINT64_MAX) {
        // A zero byte ends the mapping pairs, so callers pass only the pairs themselves.
        pairs.push_back(0);
        const size_t nameOffset = 64;
        // The name sits at 64 and the pairs at the next multiple of 8 after it. A two-unit name
        // gives 64 + 4 = 68, which rounds to 72.
        const size_t pairsOffset = align8(nameOffset + streamName.size() * 2);
        std::vector<uint8_t> attribute(align8(pairsOffset + pairs.size()), 0);
        put(attribute, 0, uint32_t{0x80});
        put(attribute, 4, static_cast<uint32_t>(attribute.size()));
        // Offset 8 is the non-resident flag. The allocated size at 40 and the VCN range at 16 stay
        // zero.
        attribute[8] = 1;
        attribute[9] = static_cast<uint8_t>(streamName.size());
        put(attribute, 10, static_cast<uint16_t>(nameOffset));
        put(attribute, 32, static_cast<uint16_t>(pairsOffset));
        put(attribute, 48, dataSize);
        // UINT64_MAX is the default and means "same as dataSize", so only tests that need a
        // shorter valid length pass one.
        put(attribute, 56, validSize == UINT64_MAX ? dataSize : validSize);
        std::memcpy(attribute.data() + nameOffset, streamName.data(), streamName.size() * 2);
        std::memcpy(attribute.data() + pairsOffset, pairs.data(), pairs.size());
        attributes_.insert(attributes_.end(), attribute.begin(), attribute.end());
        return *this;
    }
    // Each entry is 32 bytes, with its type at 0, its own length 32 at 4 and the record reference
    // at 16. The name, starting VCN and id stay zero.
    RecordBuilder& AttributeList(const std::vector<std::pair<uint32_t, uint64_t>>& entries) {
        std::vector<uint8_t> value;
        for (const auto& [type, reference] : entries) {
            std::vector<uint8_t> entry(32, 0);
            put(entry, 0, type);
            put(entry, 4, uint16_t{32});
            put(entry, 16, reference);
            value.insert(value.end(), entry.begin(), entry.end());
        }
        return Resident(0x20, value);
    }
    // The bytes are appended unchanged. The caller must set a correct length at offset 4, because
    // readers step from attribute to attribute by it.
    RecordBuilder& Raw(std::vector<uint8_t> attribute) {
        attributes_.insert(attributes_.end(), attribute.begin(), attribute.end());
        return *this;
    }

    // The record as stored: fixups applied to each 512-byte sector end.
    std::vector<uint8_t> Build() const {
        // Build works on a copy, so it can be called more than once and leaves the builder
        // reusable.
        std::vector<uint8_t> r = record_;
        std::memcpy(r.data(), "FILE", 4);
        // The update sequence array at offset 48 has sectors + 1 words: the sequence number, then
        // one saved word per sector. For 1024 bytes that is 3 words.
        const uint16_t sectors = static_cast<uint16_t>(r.size() / 512);
        put(r, 4, uint16_t{48});
        put(r, 6, static_cast<uint16_t>(sectors + 1));
        // The first attribute follows the array, rounded up to 8. For 1024 bytes, 48 + 6 = 54
        // rounds to 56.
        const uint16_t first = static_cast<uint16_t>(align8(48 + 2 * (sectors + 1)));
        put(r, 20, first);
        put(r, 22, flags_);
        put(r, 32, base_);
        std::memcpy(r.data() + first, attributes_.data(), attributes_.size());
        // The attributes plus this four-byte end marker must fit inside the record size. The used
        // and allocated sizes at 24 and 28 stay zero.
        put(r, first + attributes_.size(), uint32_t{0xFFFFFFFF});
        const uint16_t sequence = 0x0007;
        put(r, 48, sequence);
        // For each sector, the word at its last two bytes is saved into slot i before the sequence
        // number overwrites it. Reversing this order would lose the content. For example, with i =
        // 1, bytes 510–511 move to 50–51.
        for (uint16_t i = 1; i <= sectors; ++i) {
            std::memcpy(r.data() + 48 + 2 * i, r.data() + i * 512 - 2, 2);
            put(r, i * 512 - 2, sequence);
        }
        return r;
    }

  private:
    // This rounds up to a multiple of 8, so 54 becomes 56 and 56 stays 56.
    static size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }
    // The bytes go in the host's byte order with no bounds check, so the offset plus sizeof(T)
    // must fit in bytes.
    template <typename T> static void put(std::vector<uint8_t>& bytes, size_t offset, T value) {
        std::memcpy(bytes.data() + offset, &value, sizeof value);
    }
    // A resident header is 24 bytes, with the name at 24 and the value at the next multiple of 8.
    // For example, StandardInformation gives the value at 24 and a length of align8(72) = 72.
    RecordBuilder& Resident(uint32_t type, const std::vector<uint8_t>& value,
                            const std::u16string& name = {}) {
        const size_t nameOffset = 24;
        const size_t valueOffset = align8(nameOffset + name.size() * 2);
        std::vector<uint8_t> attribute(align8(valueOffset + value.size()), 0);
        put(attribute, 0, type);
        put(attribute, 4, static_cast<uint32_t>(attribute.size()));
        attribute[9] = static_cast<uint8_t>(name.size());
        put(attribute, 10, static_cast<uint16_t>(nameOffset));
        put(attribute, 16, static_cast<uint32_t>(value.size()));
        put(attribute, 20, static_cast<uint16_t>(valueOffset));
        std::memcpy(attribute.data() + nameOffset, name.data(), name.size() * 2);
        std::memcpy(attribute.data() + valueOffset, value.data(), value.size());
        attributes_.insert(attributes_.end(), attribute.begin(), attribute.end());
        return *this;
    }

    // This is a zeroed template of the record's size. Build fills in the header, attributes and
    // fixups on a copy of it.
    std::vector<uint8_t> record_;
    // The encoded attributes are kept in call order and copied in one block after the header.
    std::vector<uint8_t> attributes_;
    uint16_t flags_;
    uint64_t base_;
};

} // namespace duskmap::test
