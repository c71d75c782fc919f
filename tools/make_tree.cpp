// SPDX-License-Identifier: MIT
// Makes a test tree of empty or small files quickly, for benchmarks:
//   make_tree FOLDER FILES [FILES_PER_FOLDER] [BYTES]
// Folders nest three levels (FOLDER/dNNN/dNNN/...), files are named like "file_0001234.dat".
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Creates FILES files under FOLDER, starting a new leaf folder every FILES_PER_FOLDER files and
// filling each file with BYTES copies of 'x'. Parent folders are made with mkdir on the way down
// and its errors are ignored, so folders that already exist are reused; a failed open or write
// ends the run with status 1.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_tree FOLDER FILES [FILES_PER_FOLDER] [BYTES]\n");
        return 2;
    }
    const std::string root = argv[1];
    const long files = std::stol(argv[2]);
    const long perFolder = argc > 3 ? std::stol(argv[3]) : 100;
    const long bytes = argc > 4 ? std::stol(argv[4]) : 0;
    const std::vector<char> content(static_cast<size_t>(bytes), 'x');
    ::mkdir(root.c_str(), 0755);
    std::string folder;
    char name[64];
    for (long i = 0; i < files; ++i) {
        // A new leaf folder starts at each multiple of perFolder; e.g. with 100 per folder, i =
        // 12345 gives f = 123, so the path is root/d000/d004/folder_000123.
        if (i % perFolder == 0) {
            const long f = i / perFolder;
            std::snprintf(name, sizeof name, "/d%03ld", f / 1000);
            const std::string level1 = root + name;
            ::mkdir(level1.c_str(), 0755);
            std::snprintf(name, sizeof name, "/d%03ld", f % 1000 / 30);
            const std::string level2 = level1 + name;
            ::mkdir(level2.c_str(), 0755);
            std::snprintf(name, sizeof name, "/folder_%06ld", f);
            folder = level2 + name;
            ::mkdir(folder.c_str(), 0755);
        }
        std::snprintf(name, sizeof name, "/file_%07ld.dat", i);
        // O_TRUNC lets a rerun over an existing tree reset each file to the new size.
        const int fd = ::open((folder + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            std::perror("open");
            return 1;
        }
        if (bytes > 0 && ::write(fd, content.data(), content.size()) < 0) return 1;
        ::close(fd);
    }
    return 0;
}
