// duskmap-mft-helper DEVICE > FILE: run through pkexec by the window, so that an NTFS device the
// user cannot read is scanned at MFT speed without running the window as root.
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/mft_helper.h"

int main(int argc, char** argv) {
    std::string message;
    const int code = duskmap::RunMftHelper(std::vector<std::string>(argv + 1, argv + argc),
                                           duskmap::MftHelperCallerUid(), STDOUT_FILENO, message);
    if (!message.empty()) std::fprintf(stderr, "duskmap-mft-helper: %s\n", message.c_str());
    return code;
}
