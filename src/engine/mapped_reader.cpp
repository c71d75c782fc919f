// SPDX-License-Identifier: MIT
#include "engine/mapped_reader.h"

#include <algorithm>
#include <cerrno>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace duskmap {

namespace {

// Large enough that mapping costs nothing per record, small enough that the address space and
// the page tables of a huge MFT stay modest.
constexpr size_t kWindowBytes = size_t{64} << 20;

} // namespace

TMappedReader::TMappedReader(int fd) : fd_(fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        usable_ = false;
        return;
    }
    if (S_ISREG(st.st_mode)) {
        size_ = static_cast<uint64_t>(st.st_size);
    } else if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) size_ = bytes;
    }
    usable_ = size_ > 0;
}

TMappedReader::~TMappedReader() {
    for (const TWindow& window : windows_)
        ::munmap(window.base, window.length);
}

void TMappedReader::Release(uint64_t done) {
    // The newest window stays: the next views mostly fall into it.
    for (size_t i = 0; i + 1 < windows_.size();) {
        if (windows_[i].lastUse <= done) {
            ::munmap(windows_[i].base, windows_[i].length);
            windows_.erase(windows_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

const uint8_t* TMappedReader::View(uint64_t offset, size_t length, uint64_t use) {
    if (!usable_ || length == 0 || offset > size_ || length > size_ - offset) return nullptr;
    TWindow* window = nullptr;
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
        if (offset >= it->offset && offset + length <= it->offset + it->length) {
            window = &*it;
            break;
        }
    }
    if (!window) {
        const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
        const uint64_t start = offset / page * page;
        const uint64_t end = std::min(size_, std::max(start + kWindowBytes, offset + length));
        void* base =
            ::mmap(nullptr, end - start, PROT_READ, MAP_SHARED, fd_, static_cast<off_t>(start));
        if (base == MAP_FAILED) {
            usable_ = false;
            return nullptr;
        }
        ::madvise(base, end - start, MADV_SEQUENTIAL);
        windows_.push_back(
            {static_cast<uint8_t*>(base), start, static_cast<size_t>(end - start), use});
        window = &windows_.back();
    }
    window->lastUse = std::max(window->lastUse, use);
    const uint8_t* view = window->base + (offset - window->offset);
    // Fault the pages in now, where a read error comes back as an error rather than a signal.
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(view) / page * page;
    const uintptr_t last = reinterpret_cast<uintptr_t>(view) + length;
    if (::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_READ) != 0) {
        if (errno == EINVAL) usable_ = false; // a kernel before 5.14
        return nullptr;
    }
    return view;
}

} // namespace duskmap
