#include "app/mft_helper.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/ntfs_files.h"
#include "engine/ntfs_volume.h"

namespace duskmap {

namespace {

class TFd {
  public:
    explicit TFd(int fd) : fd_(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

} // namespace

unsigned MftHelperCallerUid() {
    const char* value = std::getenv("PKEXEC_UID");
    if (value && *value) {
        unsigned uid = 0;
        const char* end = value + std::strlen(value);
        const auto [ptr, ec] = std::from_chars(value, end, uid);
        if (ec == std::errc() && ptr == end) return uid;
        // A PKEXEC_UID that is not a number: the least trusted answer.
        return 65534;
    }
    return ::getuid();
}

int RunMftHelper(const std::vector<std::string>& args, unsigned callerUid, int outputFd,
                 std::string& message) {
    if (args.size() != 1 || args[0].empty() || args[0][0] != '/') {
        message = "usage: duskmap-mft-helper DEVICE > FILE (DEVICE an absolute path)";
        return 2;
    }
    const std::string& device = args[0];
    struct stat out {};
    if (::fstat(outputFd, &out) != 0 || !S_ISREG(out.st_mode) || out.st_uid != callerUid ||
        out.st_nlink != 1) {
        message = "refused: the output is not a regular file of the calling user";
        return 3;
    }
    const TFd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        message = device + ": " + std::strerror(errno);
        return 1;
    }
    struct stat in {};
    if (::fstat(fd.get(), &in) != 0 ||
        !(S_ISBLK(in.st_mode) || (S_ISREG(in.st_mode) && callerUid == 0))) {
        message = "refused: " + device + " is not a block device";
        return 3;
    }
    std::array<uint8_t, 512> boot{};
    if (::pread(fd.get(), boot.data(), boot.size(), 0) != static_cast<ssize_t>(boot.size()) ||
        !IsNtfsBootSector(boot)) {
        message = "refused: " + device + " holds no NTFS volume";
        return 3;
    }
    try {
        // The scanner opens the very device checked above, not whatever the path names now.
        auto scan = TNTFS_FILES::Create("/proc/self/fd/" + std::to_string(fd.get()));
        if (::ftruncate(outputFd, 0) != 0 || ::lseek(outputFd, 0, SEEK_SET) != 0) {
            message = std::string("cannot write the dump: ") + std::strerror(errno);
            return 1;
        }
        scan->SaveFileToStream(scan->GetMFTRecord(), outputFd, true);
    } catch (const std::exception& e) {
        message = device + ": " + e.what();
        return 1;
    }
    if (::fsync(outputFd) != 0 && errno != EINVAL) {
        message = std::string("cannot write the dump: ") + std::strerror(errno);
        return 1;
    }
    message.clear();
    return 0;
}

} // namespace duskmap
