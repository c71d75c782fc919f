// SPDX-License-Identifier: MIT
#include "base/debug_log.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "base/app_paths.h"
#include "base/program_options.h"

namespace duskmap {

namespace {

// Fixed when the module initialises, before main runs.
const TDebugLog::Clock::time_point processStartTime = TDebugLog::Clock::now();

// Loops because write may take fewer bytes than asked; each pass drops what was written. An
// interrupted call (EINTR) is retried, and any other failure throws with errno, so a partial line
// is never silently dropped.
void writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "debug log write");
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
}

} // namespace

// localtime_r fills a local std::tm, so concurrent callers share no static buffer; the 32-byte
// buffer is ample for the 14 or 15 characters of either format.
std::string FormatLocalStamp(TDebugLog::Clock::time_point t, bool blankBetween) {
    const std::time_t seconds = TDebugLog::Clock::to_time_t(t);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, blankBetween ? "%Y%m%d %H%M%S" : "%Y%m%d%H%M%S", &local);
    return text;
}

// The file name is fixed here from the start time, so every line written by this object goes to
// the same file.
TDebugLog::TDebugLog(std::string folder, Clock::time_point startTime)
    : folder_(std::move(folder)),
      fileName_("duskmaplog" + FormatLocalStamp(startTime, false) + ".log") {}

void TDebugLog::Write(std::string_view text, int level, Clock::time_point now) {
    std::string line = FormatLocalStamp(now, true);
    line += " L";
    line += std::to_string(level);
    line += ' ';
    line += text;
    line += "\r\n";

    // The line is built before the lock is taken; the lock covers open, write and close, so lines
    // of different threads are never interleaved.
    const std::lock_guard guard(lock_);
    const std::string path = FilePath();
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // ENOENT means the folder (or file) is missing: the folder is created and the file opened
    // again with O_CREAT. Any other open error falls through to the throw below.
    if (fd < 0 && errno == ENOENT) {
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        if (ec) throw std::system_error(ec, "debug log folder " + folder_);
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "debug log " + path);
    // The descriptor is closed before the write error is rethrown, so a failed write does not leak
    // it.
    try {
        writeAll(fd, line);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0)
        throw std::system_error(errno, std::generic_category(), "debug log close");
}

TDebugLog& ProcessDebugLog() {
    // Built on first use from the start time captured at module initialisation, not from the time
    // of the first log line.
    static TDebugLog log(AppDataFolderPath() + "/DebugLogs", processStartTime);
    return log;
}

void DebugLog(std::string_view text, int level) {
    // Returns before ProcessDebugLog is reached, so with the switch off no log object, folder or
    // file is created.
    if (!ProgramOptions().DebugLogEnabled) return;
    ProcessDebugLog().Write(text, level, TDebugLog::Clock::now());
}

void DebugLogNoThrow(std::string_view text) noexcept {
    try {
        DebugLog(text, 0);
    } catch (...) {
        // A log that cannot be written must not end a scan.
    }
}

} // namespace duskmap
