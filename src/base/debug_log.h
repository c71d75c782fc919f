// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

namespace duskmap {

// One log file per process, named after the process start time. Each line opens, appends and
// closes the file, so the log is complete up to the last line even if the process dies; one lock
// keeps lines of different threads whole.
class TDebugLog {
  public:
    using Clock = std::chrono::system_clock;

    TDebugLog(std::string folder, Clock::time_point startTime);

    // "duskmaplog" + start time as yyyymmddhhnnss + ".log"
    const std::string& FileName() const { return fileName_; }
    std::string FilePath() const { return folder_ + "/" + fileName_; }

    // Appends "yyyymmdd hhnnss L<level> <text>" CR LF (local time), creating the folder and the
    // file when missing. Throws std::system_error when the folder or the file cannot be written.
    void Write(std::string_view text, int level, Clock::time_point now);

  private:
    std::string folder_;
    std::string fileName_;
    std::mutex lock_;
};

// "yyyymmddhhnnss" or "yyyymmdd hhnnss" of t in local time.
std::string FormatLocalStamp(TDebugLog::Clock::time_point t, bool blankBetween);

// Appends a line to the process's log when the "debug" switch is on; does nothing (and creates
// nothing) otherwise. Throws std::system_error when the log cannot be written.
void DebugLog(std::string_view text, int level = 0);

// The same for callers that must not fail because of the log (worker threads, the scan).
void DebugLogNoThrow(std::string_view text) noexcept;

// The process's log, placed in the application folder's "DebugLogs".
TDebugLog& ProcessDebugLog();

} // namespace duskmap
