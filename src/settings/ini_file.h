// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace duskmap {

// An INI file read whole when opened. Section and key names compare without regard to ASCII
// case; lines the reader does not understand are kept as they are. Booleans are written TRUE
// and FALSE and read from TRUE, YES, Y, FALSE, NO, N in any case.
//
// A value that holds a line break, a quote at its start or blanks at its ends is written between
// double quotes with C-style escapes (\\, \", \n, \r, \t), so that it reads back as it was; any
// other value is written as it is. A value read between double quotes loses them, as Windows'
// own reader does.
//
// Saving writes a temporary file beside the settings file, syncs it and renames it over the
// old one: a crash or a full disk leaves the old file whole. The temporary gets a fresh random
// name and is created only where nothing exists, never through a link, so that nobody can
// prepare it. A settings file that is a symbolic link stays one: the file it points to is
// replaced, with the temporary in that file's folder. With autoSave every write that
// changes something is saved at once (and throws std::runtime_error when that fails);
// otherwise UpdateFile saves.
//
// A file that exists but cannot be read, or is not an INI file (NUL bytes, text that is not
// UTF-8, lines that are neither sections, keys nor comments), reads as empty, so that every
// read gives its default; it is not overwritten by UpdateFile until a write changes something
// after MarkUnchanged (the values a program writes back on start are not a change by the user).
class TIniFile {
  public:
    enum class TState : uint8_t { Missing, Read, Unreadable, Malformed };

    explicit TIniFile(std::string path, bool autoSave = true);

    const std::string& Path() const { return path_; }
    TState State() const { return state_; }

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // The decimal integer of the key; the default when it is missing or not a number.
    int64_t ReadInteger(std::string_view section, std::string_view key, int64_t defaultValue) const;
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
    bool ValueExists(std::string_view section, std::string_view key) const;

    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int64_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);
    void DeleteKey(std::string_view section, std::string_view key);

    // Saves what changed since the last save. A file that could not be read is saved only when
    // something was changed after MarkUnchanged. Throws std::runtime_error when saving fails;
    // the old file is then left as it was.
    void UpdateFile();
    // Told the reason each time a save fails, before UpdateFile throws it.
    std::function<void(const std::string& reason)> OnSaveFailed;
    // What is held now counts as unchanged by the user.
    void MarkUnchanged() { userChanged_ = false; }
    bool UserChanged() const { return userChanged_; }
    // The text the file would be saved as.
    std::string Text() const;

  private:
    void changed();
    void save();

    std::string path_;
    std::vector<std::string> lines_;
    TState state_ = TState::Missing;
    bool autoSave_ = true;
    bool dirty_ = false;       // differs from the file on disk
    bool userChanged_ = false; // changed since MarkUnchanged
};

// The value as written into the file (quoted and escaped only where needed), and back.
std::string EncodeIniValue(std::string_view value);
std::string DecodeIniValue(std::string_view stored);

} // namespace duskmap
