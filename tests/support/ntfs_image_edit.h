// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace duskmap::test {

// Edits MFT records of an NTFS volume image in place, to make damaged or reshaped variants of
// the fixtures at test time. Only records in the $MFT's first run (records 0 to 15 and a few
// more on every mkntfs volume) are reachable. Keeps its own on-disk offsets, so that the tests
// do not restate the reader's.
class NtfsImageEditor {
  public:
    explicit NtfsImageEditor(const std::string& image)
        : fd_(::open(image.c_str(), O_RDWR | O_CLOEXEC)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + image);
        boot_ = ReadAt(0, 512);
        const uint32_t sectorSize = get<uint16_t>(boot_, 0x0B);
        cluster_ = sectorSize * boot_[0x0D];
        const auto recordByte = static_cast<int8_t>(boot_[0x40]);
        record_ = recordByte > 0 ? cluster_ * static_cast<uint32_t>(recordByte) : 1u << -recordByte;
        mft_ = get<uint64_t>(boot_, 0x30) * cluster_;
    }
    ~NtfsImageEditor() { ::close(fd_); }
    NtfsImageEditor(const NtfsImageEditor&) = delete;
    NtfsImageEditor& operator=(const NtfsImageEditor&) = delete;

    uint32_t ClusterSize() const { return cluster_; }
    uint32_t RecordSize() const { return record_; }
    uint64_t MftLcn() const { return mft_ / cluster_; }
    uint64_t TotalClusters() const { return get<uint64_t>(boot_, 0x28) / boot_[0x0D]; }
    // The $MFT's data size, as record 0 gives it, and the bytes its first run holds.
    uint64_t MftSize() const {
        const std::vector<uint8_t> r = Record(0);
        return get<uint64_t>(r, Attribute(r, 0x80) + 48);
    }
    uint64_t MftFirstRunBytes() const {
        const std::vector<uint8_t> r = Record(0);
        const size_t data = Attribute(r, 0x80);
        const size_t pairs = data + get<uint16_t>(r, data + 32);
        uint64_t clusters = 0;
        for (unsigned i = 0; i < (r[pairs] & 0x0Fu); ++i)
            clusters |= uint64_t{r[pairs + 1 + i]} << (8 * i);
        return clusters * cluster_;
    }

    // Record n with its sector ends restored from the update sequence array.
    std::vector<uint8_t> Record(uint64_t n) const {
        std::vector<uint8_t> r = ReadAt(mft_ + n * record_, record_);
        const uint16_t usa = get<uint16_t>(r, 4), count = get<uint16_t>(r, 6);
        for (uint32_t i = 1; i < count && i * 512 <= r.size(); ++i)
            std::memcpy(r.data() + i * 512 - 2, r.data() + usa + 2 * i, 2);
        return r;
    }
    // Writes record n back, protecting its sector ends with the update sequence number again.
    void WriteRecord(uint64_t n, std::vector<uint8_t> r) {
        const uint16_t usa = get<uint16_t>(r, 4), count = get<uint16_t>(r, 6);
        for (uint32_t i = 1; i < count && i * 512 <= r.size(); ++i) {
            std::memcpy(r.data() + usa + 2 * i, r.data() + i * 512 - 2, 2);
            std::memcpy(r.data() + i * 512 - 2, r.data() + usa, 2);
        }
        WriteAt(mft_ + n * record_, r);
    }

    // Offset of the first attribute of type in a record, or 0.
    static size_t Attribute(const std::vector<uint8_t>& r, uint32_t type) {
        for (size_t at = get<uint16_t>(r, 20); at + 8 <= r.size();) {
            const uint32_t t = get<uint32_t>(r, at), length = get<uint32_t>(r, at + 4);
            if (t == 0xFFFFFFFF || length == 0) break;
            if (t == type) return at;
            at += length;
        }
        return 0;
    }
    // Replaces count bytes at offset at with bytes, moving what follows up to the record's
    // bytes in use and adjusting that count. The caller fixes the attribute lengths.
    static void Splice(std::vector<uint8_t>& r, size_t at, size_t count,
                       const std::vector<uint8_t>& bytes) {
        const uint32_t inUse = get<uint32_t>(r, 24);
        std::vector<uint8_t> tail(r.begin() + static_cast<ptrdiff_t>(at + count),
                                  r.begin() + inUse);
        std::vector<uint8_t> middle = bytes;
        middle.insert(middle.end(), tail.begin(), tail.end());
        const size_t end = at + middle.size();
        if (end > r.size()) throw std::runtime_error("record full");
        std::fill(r.begin() + static_cast<ptrdiff_t>(at), r.end(), 0);
        std::memcpy(r.data() + at, middle.data(), middle.size());
        put(r, 24, static_cast<uint32_t>(end));
    }

    std::vector<uint8_t> ReadAt(uint64_t offset, size_t length) const {
        std::vector<uint8_t> bytes(length);
        if (::pread(fd_, bytes.data(), length, static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(length))
            throw std::runtime_error("short read");
        return bytes;
    }
    void WriteAt(uint64_t offset, const std::vector<uint8_t>& bytes) {
        if (::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("short write");
    }

    template <typename T> static T get(const std::vector<uint8_t>& bytes, size_t offset) {
        T value;
        std::memcpy(&value, bytes.data() + offset, sizeof value);
        return value;
    }
    template <typename T> static void put(std::vector<uint8_t>& bytes, size_t offset, T value) {
        std::memcpy(bytes.data() + offset, &value, sizeof value);
    }

  private:
    int fd_;
    std::vector<uint8_t> boot_;
    uint32_t cluster_ = 0, record_ = 0;
    uint64_t mft_ = 0;
};

} // namespace duskmap::test
