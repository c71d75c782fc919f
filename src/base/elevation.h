// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace duskmap {

// Whether the process may read raw volumes, and how to get a process that may.
class TElevation {
  public:
    virtual ~TElevation() = default;
    // runningAsSwitch: the process is itself the elevated relaunch ("--runningas=1").
    virtual bool IsElevated(bool runningAsSwitch) const = 0;
    // Starts an elevated copy with source and switches; false when no relaunch was started, in
    // which case the caller goes on unelevated.
    virtual bool RelaunchElevated(const std::string& source,
                                  const std::vector<std::string>& switches) = 0;
};

// Elevated means effective uid 0, or the probe's answer: the device of the first NTFS volume
// opens for reading. The program is never run again as root: a window running as root would
// open files, terminals and file managers as root and write into the user's folders. Instead
// the window reads the NTFS drives this user may not open through the privileged MFT helper
// (pkexec duskmap-mft-helper), which reads the device and nothing else.
class TRootElevation final : public TElevation {
  public:
    explicit TRootElevation(std::function<bool()> probe = {}) : probe_(std::move(probe)) {}
    bool IsElevated(bool runningAsSwitch) const override;
    // Starts nothing: false, and the program goes on as the user.
    bool RelaunchElevated(const std::string& source,
                          const std::vector<std::string>& switches) override;

  private:
    std::function<bool()> probe_;
};

// The start-up decision: relaunch when elevation is asked for (the "admin" switch or the stored
// option) and the process is not elevated.
bool ShouldRelaunchElevated(bool adminSwitch, bool runAsAdminAtStart, bool elevated);

} // namespace duskmap
