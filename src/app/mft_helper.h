#pragma once

#include <string>
#include <vector>

namespace duskmap {

// The privileged helper's whole job, run as root through pkexec: the MFT of one NTFS block
// device, written as an MFT dump to its standard output. The caller (the window) opens the
// output file itself, so the helper never opens a path to write to; it only checks that what it
// was given is a regular file of the calling user. Nothing else is read or written.
//
// args: exactly one, the device's absolute path. callerUid: the user who asked (PKEXEC_UID
// through pkexec, else the real uid). A regular file (a volume image) is accepted only when the
// caller is root already, who could read it anyway. Returns the exit code: 0 dump written,
// 1 the read or the write failed, 2 usage, 3 refused (not a block device, not NTFS, an output
// that is not the caller's regular file); message says why.
int RunMftHelper(const std::vector<std::string>& args, unsigned callerUid, int outputFd,
                 std::string& message);

// The caller of the helper: PKEXEC_UID when pkexec started it, else the real user id.
unsigned MftHelperCallerUid();

} // namespace duskmap
