// SPDX-License-Identifier: MIT
// Stands in for pkexec where polkit has no session to ask in. A test installs a copy setuid root;
// it then runs the MFT helper, and nothing else, as root with a cleared environment and
// PKEXEC_UID naming the caller, as pkexec does. Every command line it is given is appended to
// the file $FAKE_PKEXEC_LOG first, so that a test sees what the window asked to run as root.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (const char* log = std::getenv("FAKE_PKEXEC_LOG")) {
        if (std::FILE* file = std::fopen(log, "a")) {
            for (int i = 1; i < argc; ++i)
                std::fprintf(file, "%s%s", i > 1 ? " " : "", argv[i]);
            std::fprintf(file, "\n");
            std::fclose(file);
        }
    }
    // Only the helper: a copy left behind must not run anything else as root.
    if (argc < 2 || std::strcmp(argv[1], DUSKMAP_HELPER_BINARY) != 0) return 127;
    const std::string caller = std::to_string(::getuid());
    if (::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) return 127;
    ::clearenv();
    ::setenv("PKEXEC_UID", caller.c_str(), 1);
    ::execv(argv[1], argv + 1);
    return 127;
}
