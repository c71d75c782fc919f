// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "run_process.h"

namespace duskmap::test {

// A read-only loop device over an image file, detached at the end; device() is empty when none
// could be attached.
class LoopDevice {
  public:
    explicit LoopDevice(const std::string& image) {
        const auto attach = RunProcess("/sbin/losetup", {"-f", "--show", "-r", image});
        if (attach.exitCode == 0) device_ = attach.out.substr(0, attach.out.find('\n'));
    }
    ~LoopDevice() {
        if (!device_.empty()) RunProcess("/sbin/losetup", {"-d", device_});
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& device() const { return device_; }

  private:
    std::string device_;
};

} // namespace duskmap::test
