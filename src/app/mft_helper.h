// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace duskmap {

// The privileged helper's whole job, run as root through pkexec: the MFT of one NTFS block
// device, written as an MFT dump that holds names, sizes, times and folders only (no file
// contents, nothing of unused records).
//
// As root it only opens the device, after checking what the path names without opening it; it
// then becomes the calling user and, as that user, checks the boot sector, reads the MFT and
// creates the output. Everything that is not an NTFS block device gets one and the same refusal,
// so that the answer tells nothing about paths the user may not see.
//
// args: DEVICE OUTPUT, both absolute; OUTPUT must not exist yet. callerUid: the user who asked.
// Returns the exit code: 0 dump written, 1 the read or the write failed, 2 usage, 3 refused;
// message says why (kMftHelperRefusal for every refusal).
int RunMftHelper(const std::vector<std::string>& args, uid_t callerUid, std::string& message);

// The one text of every refusal.
inline constexpr const char* kMftHelperRefusal = "refused: not an NTFS volume on a block device";

// The caller of the helper: PKEXEC_UID when pkexec started it, else the real user id; nothing
// when PKEXEC_UID is set but not a user id. Read before the helper clears its environment.
std::optional<uid_t> MftHelperCallerUid(const char* pkexecUid);

// Opens path for reading only when it names a block device: it is first opened as a path
// (O_PATH, which opens no FIFO and starts no driver) and looked at, then opened again through
// that descriptor. -1 for anything else, whatever the reason.
int OpenBlockDevice(const std::string& path);

// Becomes uid for good: its primary group alone, then the group and user ids, each checked to
// have taken effect, and no longer dumpable (the user cannot look into the process and its open
// device). False with message when any step fails; the process must then stop.
bool DropToUser(uid_t uid, std::string& message);

} // namespace duskmap
