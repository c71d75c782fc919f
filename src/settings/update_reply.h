// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace duskmap {

// The largest answer of the update server that is read at all; anything longer is no update.
inline constexpr size_t kMaxUpdateReplyBytes = 64 * 1024;

// What the update server answered: the values of its "VERSION" and "INFOURL" lines (key, "=",
// value; lines without "=" ignored, keys case-sensitive, a later line wins). Empty when absent.
struct TUpdateReply {
    std::string Version;
    std::string InfoUrl;
};

// Reads an answer. false when it is no text at all (longer than kMaxUpdateReplyBytes, a NUL or
// another control character than tab, CR and LF, or not UTF-8): such an answer offers nothing.
bool ParseUpdateReply(std::string_view body, TUpdateReply& reply);

// A version as a decimal number with "." as separator; text that is not a number is 0.
double ParseVersionNumber(std::string_view text);

// The announcement address may be opened: http or https with a host, no blanks, UTF-8 without
// control characters (C0 and C1) or characters that change how the text is shown while unseen
// (bidirectional marks, embeddings, overrides and isolates, zero-width characters), which could
// make the address look like another. file:, paths, javascript: and every other scheme are
// refused.
bool IsOpenableInfoUrl(std::string_view url);

// The reply shows the notice: a version above current and an openable INFOURL.
bool OffersUpdate(const TUpdateReply& reply, std::string_view currentVersion);

// Path and query of the request: "/files/duskmapversion.php?ver=" + version, and
// "&newinstall=1" for the first check ever.
std::string UpdateRequestPath(std::string_view version, bool newInstall);

// Whether CheckForUpdates sends a request: the automatic check is on or the user asked, and it
// is a different day than the last check (or the user asked).
bool UpdateCheckDue(bool automaticOn, bool force, int64_t lastDay, int64_t today);

} // namespace duskmap
