// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "run_process.h"

namespace duskmap::test {

// Unpacks tests/fixtures/ntfs/NAME.img.gz into folder as NAME.img; the image's path, or empty
// when it could not be unpacked.
inline std::string UnpackNtfsFixture(const std::filesystem::path& folder, const std::string& name) {
    const std::string image = (folder / (name + ".img")).string();
    const auto result = RunProcess(
        "/bin/sh",
        {"-c", "gzip -dc \"$0\" > \"$1\"",
         std::string(DUSKMAP_SOURCE_DIR) + "/tests/fixtures/ntfs/" + name + ".img.gz", image});
    return result.exitCode == 0 ? image : std::string();
}

// Whether volume images can be made and mounted here: root, mkntfs and the ntfs-3g driver.
inline bool CanBuildNtfsImages() {
    return ::geteuid() == 0 && ::access("/usr/bin/ntfs-3g", X_OK) == 0 &&
           (::access("/usr/sbin/mkntfs", X_OK) == 0 || ::access("/sbin/mkntfs", X_OK) == 0);
}

// Makes an empty NTFS volume image of size bytes with clusters of cluster bytes.
inline bool MakeNtfsImage(const std::string& image, uint64_t size, uint32_t cluster) {
    return RunProcess("/usr/bin/truncate", {"-s", std::to_string(size), image}).exitCode == 0 &&
           RunProcess("/bin/sh",
                      {"-c", "mkntfs -q -F -f -c \"$0\" \"$1\"", std::to_string(cluster), image})
                   .exitCode == 0;
}

// An image mounted through ntfs-3g (read-write unless asked) for as long as this lives. Unmount
// waits until the driver has let go of the image, so that everything it wrote is there for the
// next reader.
class NtfsMount {
  public:
    NtfsMount(std::string image, std::filesystem::path folder, bool readOnly = false)
        : image_(std::move(image)), folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
        std::vector<std::string> args = {image_, folder_.string()};
        if (readOnly) args.insert(args.begin(), {"-o", "ro"});
        const auto result = RunProcess("/usr/bin/ntfs-3g", args);
        mounted_ = result.exitCode == 0;
        error_ = result.err;
    }
    ~NtfsMount() { Unmount(); }
    NtfsMount(const NtfsMount&) = delete;
    NtfsMount& operator=(const NtfsMount&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Error() const { return error_; }
    const std::filesystem::path& operator*() const { return folder_; }
    std::filesystem::path operator/(const std::string& name) const { return folder_ / name; }

    void Unmount() {
        if (!mounted_) return;
        mounted_ = false;
        ::umount2(folder_.c_str(), 0);
        const std::filesystem::path image = std::filesystem::canonical(image_);
        // The driver exits after the unmount returns; 30 s is far beyond any flush it does.
        for (int i = 0; i < 3000 && openedByAnyone(image); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

  private:
    static bool openedByAnyone(const std::filesystem::path& file) {
        std::error_code ec;
        for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
            std::error_code fdError;
            for (const auto& fd :
                 std::filesystem::directory_iterator(process.path() / "fd", fdError)) {
                std::error_code linkError;
                if (std::filesystem::read_symlink(fd.path(), linkError) == file) return true;
            }
        }
        return false;
    }

    std::string image_;
    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string error_;
};

// An image of size bytes with clusters of cluster bytes holding folders a, b and c of perFolder
// one-byte files each, written through ntfs-3g (mounted at mount meanwhile): its $MFT then
// reaches megabytes beyond its start.
inline bool MakeManyFilesImage(const std::string& image, const std::filesystem::path& mount,
                               uint64_t size, uint32_t cluster, int perFolder) {
    if (!MakeNtfsImage(image, size, cluster)) return false;
    NtfsMount mounted(image, mount);
    if (!mounted.Mounted()) return false;
    for (const char* folder : {"a", "b", "c"}) {
        std::filesystem::create_directory(mounted / folder);
        for (int i = 0; i < perFolder; ++i) {
            std::ofstream file(mounted / folder / ("f" + std::to_string(i)));
            if (!(file << 'x')) return false;
        }
    }
    return true;
}

} // namespace duskmap::test
