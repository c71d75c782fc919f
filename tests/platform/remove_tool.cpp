// SPDX-License-Identifier: MIT
// Removes one item as the platform layer does, for tests that run it as another user:
// remove_tool delete|trash PATH prints each failure as "path: reason" and exits 1 if any.
#include <cstdio>
#include <cstring>

#include "platform/file_removal.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const bool trash = std::strcmp(argv[1], "trash") == 0;
    const auto report = trash ? duskmap::MoveToTrash(argv[2]) : duskmap::DeletePermanently(argv[2]);
    for (const auto& f : report.failures)
        std::printf("%s: %s\n", f.path.c_str(), f.reason.c_str());
    if (report.unlisted)
        std::printf("%llu more\n", static_cast<unsigned long long>(report.unlisted));
    return report.ok() ? 0 : 1;
}
