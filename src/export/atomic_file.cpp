// SPDX-License-Identifier: MIT
#include "export/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "base/translation.h"

namespace duskmap {

namespace {

// A new file beside path, named after it so that a leftover of a killed run says whose it was;
// a short name in the same folder when that name would be too long.
int createTemporary(const std::string& path, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string suffix =
            ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        temporary = path + suffix;
        int fd = ::open(temporary.c_str(), kFlags, 0644);
        if (fd < 0 && errno == ENAMETOOLONG) {
            temporary =
                (std::filesystem::path(path).parent_path() / (".duskmap" + suffix)).string();
            fd = ::open(temporary.c_str(), kFlags, 0644);
        }
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The rename outlasts a power cut only once the folder is on disk too; a folder that cannot be
// synced leaves the file written all the same.
void syncFolderOf(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

} // namespace

TAtomicFile::TAtomicFile(std::string path) : path_(std::move(path)) {
    // "-" is standard output, written directly; closing the copy leaves it open.
    if (path_ == "-") {
        fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(),
                                    Formatted(Translate("Cannot create %s"), path_.c_str()));
        return;
    }
    struct stat st {};
    const bool exists = ::lstat(path_.c_str(), &st) == 0;
    if (!exists || S_ISREG(st.st_mode)) {
        fd_ = createTemporary(path_, temporary_);
        if (fd_ < 0) {
            const int error = errno;
            temporary_.clear();
            // Only a file in a folder closed to this user is written in place, as before.
            if (!exists || (error != EACCES && error != EPERM))
                throw std::system_error(error, std::generic_category(),
                                        Formatted(Translate("Cannot create %s"), path_.c_str()));
        } else if (exists) {
            // The replaced file's owner (where we may set it) and mode stay.
            if (::fchown(fd_, st.st_uid, st.st_gid) != 0) {
            }
            (void)::fchmod(fd_, st.st_mode & 07777);
        }
    }
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(),
                                Formatted(Translate("Cannot create %s"), path_.c_str()));
}

TAtomicFile::~TAtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void TAtomicFile::Write(const void* data, size_t length) {
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd_, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail(errno);
        bytes += n;
        length -= static_cast<size_t>(n);
    }
}

void TAtomicFile::Commit() {
    // A pipe or a device has nothing to sync.
    if (::fsync(fd_) != 0 && errno != EINVAL) Fail(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) Fail(errno);
    if (temporary_.empty()) return;
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) Fail(errno);
    temporary_.clear();
    syncFolderOf(path_);
}

void TAtomicFile::Fail(int error) const {
    throw std::system_error(error, std::generic_category(),
                            Formatted(Translate("Cannot write %s"), path_.c_str()));
}

} // namespace duskmap
