// SPDX-License-Identifier: MIT
#pragma once

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace duskmap::test {

// A chain root/d/d/.../d of the given depth with one file at the bottom, made and removed one
// level at a time through descriptors, as no path to its bottom fits in PATH_MAX. Made() tells
// whether every level could be made. As root the chain lives on a tmpfs mounted on root (an
// existing empty folder): removing 100,000 folders one by one from a disk mounted with online
// discard takes minutes, unmounting takes nothing.
class DeepChain {
  public:
    DeepChain(const std::filesystem::path& root, int depth, std::string_view bottom = "bottom.txt",
              std::string_view content = "12345")
        : root_(root), depth_(depth), bottom_(bottom) {
        mounted_ = ::geteuid() == 0 && ::mount("duskmap-chain", root.c_str(), "tmpfs",
                                               MS_NOSUID | MS_NODEV, "mode=0755") == 0;
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int made = 0;
        for (; made < depth && fd >= 0; ++made) {
            if (::mkdirat(fd, "d", 0755) != 0) break;
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        if (fd < 0) return;
        const int file = ::openat(fd, bottom_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const bool written = file >= 0 && ::write(file, content.data(), content.size()) ==
                                              static_cast<ssize_t>(content.size());
        if (file >= 0) ::close(file);
        ::close(fd);
        made_ = made == depth && written;
    }
    ~DeepChain() {
        if (mounted_) {
            ::umount2(root_.c_str(), MNT_DETACH);
            return;
        }
        // Down to the bottom, then up through ".." removing each level: one descriptor at a
        // time, no path longer than a name.
        int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int levels = 0;
        for (; levels < depth_ && fd >= 0; ++levels) {
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (next < 0) break;
            ::close(fd);
            fd = next;
        }
        if (fd < 0) return;
        ::unlinkat(fd, bottom_.c_str(), 0);
        for (; levels > 0; --levels) {
            const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = parent;
            if (fd < 0 || ::unlinkat(fd, "d", AT_REMOVEDIR) != 0) break;
        }
        if (fd >= 0) ::close(fd);
    }
    DeepChain(const DeepChain&) = delete;
    DeepChain& operator=(const DeepChain&) = delete;

    bool Made() const { return made_; }

    // Writes the bottom file anew with content; false when it cannot be reached.
    bool WriteBottom(std::string_view content) const {
        int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < depth_ && fd >= 0; ++i) {
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        if (fd < 0) return false;
        const int file = ::openat(fd, bottom_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ::close(fd);
        const bool written = file >= 0 && ::write(file, content.data(), content.size()) ==
                                              static_cast<ssize_t>(content.size());
        if (file >= 0) ::close(file);
        return written;
    }

  private:
    std::filesystem::path root_;
    int depth_;
    std::string bottom_;
    bool made_ = false;
    bool mounted_ = false;
};

} // namespace duskmap::test
