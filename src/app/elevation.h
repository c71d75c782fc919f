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
// opens for reading. The relaunch runs the program again through pkexec, handing over the
// display variables that pkexec would drop.
class TRootElevation final : public TElevation {
  public:
    explicit TRootElevation(std::function<bool()> probe = {}) : probe_(std::move(probe)) {}
    bool IsElevated(bool runningAsSwitch) const override;
    bool RelaunchElevated(const std::string& source,
                          const std::vector<std::string>& switches) override;

  private:
    std::function<bool()> probe_;
};

// The command line of the pkexec relaunch: pkexec, env with the display variables that are set,
// the program, the switches, "--runningas", then "--" and the source when there is one.
std::vector<std::string> RelaunchCommand(const std::string& program, const std::string& source,
                                         const std::vector<std::string>& switches);

// The start-up decision: relaunch when elevation is asked for (the "admin" switch or the stored
// option) and the process is not elevated.
bool ShouldRelaunchElevated(bool adminSwitch, bool runAsAdminAtStart, bool elevated);

} // namespace duskmap
