// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace duskmap {

// Reads a file or a device through read-only mappings of large windows of it, so that the
// records of an MFT are decoded straight from the page cache instead of being copied into
// buffers first. Each view's pages are faulted in (and read from the disk when needed) before it
// is handed out, which is where a read error shows: the view is then refused and the caller
// reads those bytes another way.
class TMappedReader {
  public:
    explicit TMappedReader(int fd); // not owned
    ~TMappedReader();
    TMappedReader(const TMappedReader&) = delete;
    TMappedReader& operator=(const TMappedReader&) = delete;

    // length bytes at offset, or nullptr when they cannot be mapped or read (beyond the end,
    // an I/O error, no mapping support). The view stays readable until Release is called with a
    // user number of use or above: users are numbered in increasing order (batches of records),
    // so that one batch is decoded while the next ones are being mapped.
    const uint8_t* View(uint64_t offset, size_t length, uint64_t use);
    // Unmaps what only users up to done have viewed.
    void Release(uint64_t done);

  private:
    struct TWindow {
        uint8_t* base = nullptr;
        uint64_t offset = 0;
        size_t length = 0;
        uint64_t lastUse = 0;
    };

    int fd_;
    uint64_t size_ = 0;
    bool usable_ = true;
    std::vector<TWindow> windows_; // the newest last
};

} // namespace duskmap
