// SPDX-License-Identifier: MIT
// duskmap-mft-helper DEVICE OUTPUT: run through pkexec by the window, so that an NTFS device the
// user cannot read is scanned at MFT speed without running the window as root.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/mft_helper.h"

int main(int argc, char** argv) {
    // Standard streams that were closed are opened on /dev/null, so that no descriptor opened
    // later becomes one of them.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF && ::open("/dev/null", O_RDWR) != fd)
            return 1;
    }
    const auto caller = duskmap::MftHelperCallerUid(std::getenv("PKEXEC_UID"));
    // Nothing of the caller's environment is trusted, by the helper or by any library it uses.
    ::clearenv();
    ::umask(077);
    if (!caller) {
        std::fprintf(stderr, "duskmap-mft-helper: PKEXEC_UID is not a user id\n");
        return 2;
    }
    std::string message;
    const int code =
        duskmap::RunMftHelper(std::vector<std::string>(argv + 1, argv + argc), *caller, message);
    if (!message.empty()) std::fprintf(stderr, "duskmap-mft-helper: %s\n", message.c_str());
    return code;
}
