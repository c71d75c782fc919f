// SPDX-License-Identifier: MIT
#pragma once

// ext2/3/4 images for the tests: made with mke2fs, filled through a loop mount.

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include "run_process.h"
#include "temp_dir.h"

namespace duskmap::test {

// Why images cannot be made and mounted here (empty when they can).
inline std::string ExtImageSkipReason() {
    if (::geteuid() != 0) return "needs root to mount loop devices";
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) return "no loop devices";
    if (::access("/sbin/mke2fs", X_OK) != 0 && ::access("/usr/sbin/mke2fs", X_OK) != 0)
        return "mke2fs is missing";
    return {};
}

// An image file in dir, made by mke2fs with the given options; mounted at dir/mnt while
// Mount()ed, unmounted at the end.
class ExtImage {
  public:
    ExtImage(const TempDir& dir, const std::vector<std::string>& mkfsOptions, int megabytes,
             const std::string& name = "fs.img")
        : image_((dir / name).string()), mountPoint_((dir / (name + ".mnt")).string()) {
        std::filesystem::create_directories(mountPoint_);
        std::vector<std::string> args = {"-q", "-F"};
        args.insert(args.end(), mkfsOptions.begin(), mkfsOptions.end());
        args.push_back(image_);
        args.push_back(std::to_string(megabytes) + "M");
        const auto made = RunProcess("/sbin/mke2fs", args);
        error_ = made.exitCode == 0 ? "" : "mke2fs failed: " + made.err;
    }
    ~ExtImage() { Unmount(); }
    ExtImage(const ExtImage&) = delete;
    ExtImage& operator=(const ExtImage&) = delete;

    // Mounts the image through a loop device (noatime: the walk must not change what it sees).
    bool Mount() {
        if (!error_.empty()) return false;
        const auto done = RunProcess("/bin/mount", {"-o", "loop,noatime", image_, mountPoint_});
        if (done.exitCode != 0) error_ = "mount failed: " + done.err;
        mounted_ = done.exitCode == 0;
        if (mounted_) device_ = RunProcess("/bin/findmnt", {"-n", "-o", "SOURCE", mountPoint_}).out;
        while (!device_.empty() && device_.back() == '\n')
            device_.pop_back();
        return mounted_;
    }
    void Unmount() {
        if (!mounted_) return;
        RunProcess("/bin/umount", {mountPoint_});
        mounted_ = false;
    }
    const std::string& image() const { return image_; }
    const std::string& mountPoint() const { return mountPoint_; }
    const std::string& device() const { return device_; } // the loop device while mounted
    const std::string& error() const { return error_; }

  private:
    std::string image_;
    std::string mountPoint_;
    std::string device_;
    std::string error_;
    bool mounted_ = false;
};

} // namespace duskmap::test
