// SPDX-License-Identifier: MIT
#include "settings/ini_file.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clparameters.h"

namespace duskmap {

namespace {

// Blanks here are space, tab and CR; an all-blank string gives an empty view.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// A header is a trimmed line wrapped in square brackets. The name is trimmed too, so "[ A ]" names
// A and "[]" names the empty section.
std::optional<std::string_view> sectionName(std::string_view line) {
    line = trim(line);
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
    return trim(line.substr(1, line.size() - 2));
}

bool isComment(std::string_view line) {
    line = trim(line);
    return line.starts_with(';') || line.starts_with('#');
}

// Key and value of a "key=value" line.
std::optional<std::pair<std::string_view, std::string_view>> keyValue(std::string_view line) {
    // Only the first '=' splits, so a value may contain more. Both sides are trimmed, which is why
    // EncodeIniValue quotes values with outer blanks.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || isComment(line)) return std::nullopt;
    return std::pair{trim(line.substr(0, eq)), trim(line.substr(eq + 1))};
}

// Lead bytes C2..DF, E0..EF and F0..F4 start sequences of 2, 3 and 4 bytes. Each following byte
// must have the form 10xxxxxx, and a sequence cut off by the end of the string fails.
bool validUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t extra = 0;
        if (c < 0x80) {
            extra = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
        } else {
            return false;
        }
        // i + extra is the index of the sequence's last byte, so it must lie inside the string.
        if (i + extra >= s.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

// Reads the whole file; nullopt with errno when it cannot be read.
std::optional<std::string> readWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // A read interrupted by a signal is retried rather than treated as failure.
            if (errno == EINTR) continue;
            // close may change errno, so the read's error is saved and restored; the constructor
            // chooses its state from it.
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return std::nullopt;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// Every line must be valid UTF-8 without NUL. It must also be blank, a comment, a section header
// or contain '='. One bad line marks the whole file Malformed.
bool wellFormed(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        if (line.find('\0') != std::string::npos || !validUtf8(line)) return false;
        if (trim(line).empty() || isComment(line) || sectionName(line)) continue;
        if (line.find('=') == std::string::npos) return false;
    }
    return true;
}

// The file that saving replaces: path itself, or where the symbolic link path is (through any
// chain of links) points, so that the link stays a link. Empty for a loop of links.
std::string savedFile(const std::string& path) {
    // Gives up after 40 hops, and a relative link target is resolved against the link's own
    // folder. When the status cannot be read, as for a file not yet created, the current path is
    // the target.
    std::filesystem::path current(path);
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, ec)))
            return current.string();
        const std::filesystem::path next = std::filesystem::read_symlink(current, ec);
        if (ec) return current.string();
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return {};
}

// Creates a temporary file beside target under a name nobody could have prepared: a fresh
// random one, opened only when it does not exist, never through a link. Returns the descriptor
// (or -1 with errno) and the name.
int createTemporary(const std::string& target, std::string& name) {
    // The counter makes names differ within this process even if the random device repeats a
    // value.
    static std::atomic<uint64_t> counter{0};
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        // Eight hex digits of randomness followed by four from the counter's low bits.
        std::snprintf(suffix, sizeof suffix, ".%08x%04x.tmp", random(),
                      static_cast<unsigned>(counter.fetch_add(1) & 0xFFFF));
        name = target + suffix;
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Only a name clash retries. Any other error is returned at once with open's errno, and
        // after 100 clashes EEXIST is reported.
        if (fd >= 0 || errno != EEXIST) {
            if (fd < 0) name.clear();
            return fd;
        }
    }
    name.clear();
    errno = EEXIST;
    return -1;
}

} // namespace

// A value is stored as typed only when reading it back would return it unchanged. It must hold no
// CR, LF, tab or NUL, no outer blanks that keyValue would trim, and no leading quote that
// DecodeIniValue would strip. Anything else is quoted and escaped; a and b with a tab between
// becomes "a\tb".
std::string EncodeIniValue(std::string_view value) {
    const bool plain = value.find_first_of("\r\n\t") == std::string_view::npos &&
                       trim(value).size() == value.size() && !value.starts_with('"') &&
                       value.find('\0') == std::string_view::npos;
    if (plain) return std::string(value);
    std::string out = "\"";
    for (const char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

// Only a value both starting and ending with a quote is unescaped; anything else is returned as
// stored. A backslash at the very end is kept as itself.
std::string DecodeIniValue(std::string_view stored) {
    if (stored.size() < 2 || stored.front() != '"' || stored.back() != '"')
        return std::string(stored);
    stored = stored.substr(1, stored.size() - 2);
    std::string out;
    for (size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] != '\\' || i + 1 == stored.size()) {
            out += stored[i];
            continue;
        }
        switch (const char next = stored[++i]) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case '0':
            out += '\0';
            break;
        default:
            out += next; // \\ and \" and anything else stand for themselves
        }
    }
    return out;
}

// Never fails on a bad file. state_ records Missing, Unreadable, Malformed or Read, and lines_
// holds the lines with LF or CRLF endings removed.
TIniFile::TIniFile(std::string path, bool autoSave) : path_(std::move(path)), autoSave_(autoSave) {
    const std::optional<std::string> text = readWhole(path_);
    if (!text) {
        state_ = errno == ENOENT || errno == ENOTDIR ? TState::Missing : TState::Unreadable;
        return;
    }
    std::string_view rest = *text;
    // Dropped so the mark does not become part of the first line's text.
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3); // a byte-order mark
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string line(rest.substr(0, end));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines_.push_back(std::move(line));
        // A final line ending produces no extra empty line.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    state_ = TState::Read;
    // A malformed file keeps no lines, so every read gives its default. UpdateFile then holds back
    // saving until the user changes something.
    if (!wellFormed(lines_)) {
        lines_.clear();
        state_ = TState::Malformed;
    }
}

// The section may occur more than once, and the first matching key in any occurrence wins. Section
// and key compare ignoring ASCII case.
std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
    bool inSection = false;
    for (const auto& line : lines_) {
        if (const auto name = sectionName(line)) {
            inSection = EqualsIgnoreAsciiCase(*name, section);
        } else if (inSection) {
            const auto kv = keyValue(line);
            if (kv && EqualsIgnoreAsciiCase(kv->first, key)) return DecodeIniValue(kv->second);
        }
    }
    return std::string(defaultValue);
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
    // Reads with a sentinel default and reports whether a stored value came back instead.
    constexpr std::string_view kNone = "\x01none";
    return ReadString(section, key, kNone) != kNone;
}

int64_t TIniFile::ReadInteger(std::string_view section, std::string_view key,
                              int64_t defaultValue) const {
    const std::string text(trim(ReadString(section, key, "")));
    int64_t value = 0;
    const char* first = text.data();
    // from_chars rejects a leading plus, so it is skipped. The whole trimmed text must then be an
    // in-range number, so "+42" gives 42 while "4x", "" or an overflowing value give the default.
    if (!text.empty() && text.front() == '+') ++first;
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return defaultValue;
    return value;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    const std::string text(trim(ReadString(section, key, "")));
    // Only these words count, ignoring case; "1" or "on" give the default.
    for (const char* yes : {"TRUE", "YES", "Y"})
        if (EqualsIgnoreAsciiCase(text, yes)) return true;
    for (const char* no : {"FALSE", "NO", "N"})
        if (EqualsIgnoreAsciiCase(text, no)) return false;
    return defaultValue;
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int64_t value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "TRUE" : "FALSE");
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    std::string newLine = std::string(key) + "=" + EncodeIniValue(value);
    bool inSection = false;
    std::optional<size_t> sectionEnd;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (const auto name = sectionName(lines_[i])) {
            // Only the first occurrence of the section is searched and extended; the next header
            // ends the scan.
            if (inSection) break;
            inSection = EqualsIgnoreAsciiCase(*name, section);
            if (inSection) sectionEnd = i + 1;
        } else if (inSection) {
            const auto kv = keyValue(lines_[i]);
            if (kv && EqualsIgnoreAsciiCase(kv->first, key)) {
                // A hand-written line that already says the same is left as it was typed.
                if (DecodeIniValue(kv->second) == value) return;
                lines_[i] = std::move(newLine);
                return changed();
            }
            // Tracks the section's last non-blank line, so a new key goes above the blank lines
            // before the next section. Example: "[A]", "x=1", "", "[B]" gets y inserted right
            // after x=1.
            if (!trim(lines_[i]).empty()) sectionEnd = i + 1;
        }
    }
    if (sectionEnd) {
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*sectionEnd),
                      std::move(newLine));
    } else {
        // A new section follows a blank separator line, unless the file is empty or already ends
        // blank.
        if (!lines_.empty() && !trim(lines_.back()).empty()) lines_.emplace_back();
        lines_.push_back("[" + std::string(section) + "]");
        lines_.push_back(std::move(newLine));
    }
    changed();
}

// Removes only the first matching line, and leaves the file unmarked when the key is absent.
void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
    bool inSection = false;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (const auto name = sectionName(lines_[i])) {
            inSection = EqualsIgnoreAsciiCase(*name, section);
        } else if (inSection) {
            const auto kv = keyValue(lines_[i]);
            if (kv && EqualsIgnoreAsciiCase(kv->first, key)) {
                lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
                return changed();
            }
        }
    }
}

// With auto-save on, each change rewrites the file at once, and save may throw.
void TIniFile::changed() {
    dirty_ = true;
    userChanged_ = true;
    if (autoSave_) save();
}

void TIniFile::UpdateFile() {
    const bool damaged = state_ == TState::Unreadable || state_ == TState::Malformed;
    // Nothing is written when unchanged. A damaged file, held as empty, is replaced only after the
    // user changed a value.
    if (!dirty_ || (damaged && !userChanged_)) return;
    save();
}

// Every line, the last included, ends with CRLF, whatever endings the file had when read.
std::string TIniFile::Text() const {
    std::string text;
    for (const auto& line : lines_)
        text += line + "\r\n";
    return text;
}

void TIniFile::save() {
    // Writing to the resolved target keeps a symbolic link in place instead of replacing it with a
    // file.
    const std::string target = savedFile(path_);
    if (const auto slash = target.rfind('/'); slash != std::string::npos && slash > 0) {
        std::error_code ec;
        // Errors are ignored here; a folder that could not be made surfaces as the failure to
        // create the temporary file.
        std::filesystem::create_directories(target.substr(0, slash), ec);
    }
    std::string temporary;
    // Removes the temporary file, reports through OnSaveFailed when set, then throws, so no later
    // step runs.
    const auto fail = [&](const char* what, int error) {
        if (!temporary.empty()) ::unlink(temporary.c_str());
        std::runtime_error failure("Cannot " + std::string(what) + " settings file " + path_ +
                                   ": " + std::strerror(error));
        if (OnSaveFailed) OnSaveFailed(failure.what());
        throw failure;
    };
    if (target.empty()) fail("write", ELOOP);
    const int fd = createTemporary(target, temporary);
    if (fd < 0) fail("write", errno);
    // The file keeps the permissions it had.
    struct stat old {};
    // Only the permission bits are copied; a target that does not exist yet keeps the 0644 given
    // at creation.
    if (::stat(target.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
    const std::string text = Text();
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns zero bytes is reported as a full disk.
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            ::close(fd);
            fail("write", error);
        }
        written += static_cast<size_t>(n);
    }
    // On disk before the rename, so that a crash leaves either the old file or the new one.
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        fail("write", error);
    }
    if (::close(fd) != 0) fail("write", errno);
    // The temporary file lies beside the target, so rename replaces it in one step on the same
    // file system.
    if (::rename(temporary.c_str(), target.c_str()) != 0) fail("replace", errno);
    // Marking the state Read lets later UpdateFile calls treat the file as sound.
    dirty_ = false;
    state_ = TState::Read;
}

} // namespace duskmap
