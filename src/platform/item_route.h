// SPDX-License-Identifier: MIT
#pragma once

// Reaching an item along its route; shared by the removals. Used only by the platform layer.

#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/file_removal.h"

namespace duskmap {

inline std::string ErrorText(int error) {
    return std::strerror(error);
}

// The folder part of path ("." without one, "/" for an item at the top).
inline std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

inline std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A descriptor closed when it goes.
class TFd {
  public:
    TFd() = default;
    explicit TFd(int fd) : fd_(fd) {}
    TFd(TFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    TFd& operator=(TFd&& other) noexcept {
        Reset(std::exchange(other.fd_, -1));
        return *this;
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() { Reset(); }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// The item a route leads to: the folder holding it, open, and the item as it is now.
struct TReachedItem {
    TFd holder;
    std::string name;
    struct stat st {};
};

// Follows the route from its top, one name at a time without following links, checking every
// folder and the item against what the scan saw. A mount point is never reached. nullopt with
// the reason in why when anything differs or cannot be opened.
std::optional<TReachedItem> ReachItem(const TItemRoute& route, std::string& why);

} // namespace duskmap
