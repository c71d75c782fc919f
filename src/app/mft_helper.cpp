// SPDX-License-Identifier: MIT
#include "app/mft_helper.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/mft_sanitize.h"
#include "engine/ntfs_volume.h"

namespace duskmap {

namespace {

class TFd {
  public:
    explicit TFd(int fd) : fd_(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() { Close(); }
    int get() const { return fd_; }
    // Closes now; the result of close (a write-back error shows here on some filesystems).
    int Close() {
        const int result = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

bool absolute(const std::string& path) {
    return !path.empty() && path.front() == '/';
}

std::string errorText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The ids now in force are uid and gid alone, and root's cannot be taken back.
bool droppedTo(uid_t uid, gid_t gid) {
    uid_t ru = 0, eu = 0, su = 0;
    gid_t rg = 0, eg = 0, sg = 0;
    std::array<gid_t, 2> groups{};
    if (::getresuid(&ru, &eu, &su) != 0 || ::getresgid(&rg, &eg, &sg) != 0) return false;
    const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    if (ru != uid || eu != uid || su != uid || rg != gid || eg != gid || sg != gid || count != 1 ||
        groups[0] != gid)
        return false;
    return uid == 0 || (::setuid(0) != 0 && ::setgid(0) != 0);
}

} // namespace

std::optional<uid_t> MftHelperCallerUid(const char* pkexecUid) {
    if (!pkexecUid) return ::getuid();
    const char* end = pkexecUid + std::strlen(pkexecUid);
    uid_t uid = 0;
    const auto [ptr, ec] = std::from_chars(pkexecUid, end, uid);
    if (ec != std::errc() || ptr != end || ptr == pkexecUid || uid == static_cast<uid_t>(-1))
        return std::nullopt;
    return uid;
}

int OpenBlockDevice(const std::string& path) {
    const TFd handle(::open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat seen {};
    if (handle.get() < 0 || ::fstat(handle.get(), &seen) != 0 || !S_ISBLK(seen.st_mode)) return -1;
    // Through the descriptor looked at, not the name, which may name something else by now.
    // O_NONBLOCK: a drive without a medium answers at once instead of waiting for one.
    const std::string again = "/proc/self/fd/" + std::to_string(handle.get());
    const int fd = ::open(again.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISBLK(opened.st_mode) || opened.st_rdev != seen.st_rdev ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool DropToUser(uid_t uid, std::string& message) {
    std::array<char, 16384> buffer{};
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        message = "the calling user " + std::to_string(uid) + " is not in the user database";
        return false;
    }
    const gid_t gid = found->pw_gid;
    if (::setgroups(1, &gid) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
        message = errorText("cannot become the calling user");
        return false;
    }
    if (!droppedTo(uid, gid)) {
        message = "the calling user's ids did not take effect";
        return false;
    }
    // The kernel does this on the change of ids unless told otherwise; the user must never be
    // able to trace the process or take its descriptors through /proc.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 || ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        message = errorText("cannot protect the process");
        return false;
    }
    return true;
}

int RunMftHelper(const std::vector<std::string>& args, uid_t callerUid, std::string& message) {
    if (args.size() != 2 || !absolute(args[0]) || !absolute(args[1])) {
        message = "usage: duskmap-mft-helper DEVICE OUTPUT (absolute paths; OUTPUT is created)";
        return 2;
    }
    const std::string& device = args[0];
    const std::string& output = args[1];
    const TFd volume(OpenBlockDevice(device));
    if (volume.get() < 0) {
        message = kMftHelperRefusal;
        return 3;
    }
    // From here on the calling user's rights: the device stays readable through its descriptor.
    if (!DropToUser(callerUid, message)) return 1;
    std::array<uint8_t, 512> boot{};
    if (ReadAt(volume.get(), 0, boot.data(), boot.size()) != boot.size() ||
        !IsNtfsBootSector(boot)) {
        message = kMftHelperRefusal;
        return 3;
    }
    TFd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        message = errorText(output);
        return 1;
    }
    try {
        WriteSanitizedMftDump(volume.get(), out.get());
        if (::fsync(out.get()) != 0 || out.Close() != 0)
            throw std::runtime_error(errorText("cannot write the dump"));
    } catch (const std::exception& e) {
        out.Close();
        ::unlink(output.c_str());
        message = device + ": " + e.what();
        return 1;
    }
    message.clear();
    return 0;
}

} // namespace duskmap
