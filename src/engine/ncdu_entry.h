// SPDX-License-Identifier: MIT
// The parts of an ncdu export's entry that its reader keeps: the fields of an info object, their
// names and the names already met in a folder.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace duskmap::ncdu {

// The fields of one info object that the model has room for.
struct TInfo {
    // Empties it for the next object; the strings keep their room, which most names fit.
    void Clear() {
        std::string keptName = std::move(name), keptExcluded = std::move(excluded);
        keptName.clear();
        keptExcluded.clear();
        *this = TInfo{};
        name = std::move(keptName);
        excluded = std::move(keptExcluded);
    }

    std::string name;
    bool hasName = false;
    uint64_t asize = 0, dsize = 0, dev = 0, ino = 0, nlink = 0, mode = 0;
    int64_t mtime = 0;
    bool hasDev = false, hasIno = false, hasMode = false, hasMtime = false;
    bool hlnkc = false, readError = false, notreg = false;
    std::string excluded;
    bool isExcluded = false;
};

enum class TKey {
    Other,
    Name,
    Asize,
    Dsize,
    Dev,
    Ino,
    Nlink,
    Hlnkc,
    ReadError,
    Excluded,
    Notreg,
    Mtime,
    Mode
};

// The known names' lengths are constants, so their comparisons are inlined, not library calls.
template <size_t N> TKey known(std::string_view text, const char (&name)[N], TKey key) {
    return text.size() == N - 1 && std::memcmp(text.data(), name, N - 1) == 0 ? key : TKey::Other;
}

// By length and first letter: a key is looked up for every field of every entry.
inline TKey keyOf(std::string_view text) {
    const auto is = [&]<size_t N>(const char(&name)[N], TKey key) {
        return known(text, name, key);
    };
    if (text.empty()) return TKey::Other;
    switch (text.size()) {
    case 3:
        return text[0] == 'd' ? is("dev", TKey::Dev) : is("ino", TKey::Ino);
    case 4:
        return text[0] == 'n' ? is("name", TKey::Name) : is("mode", TKey::Mode);
    case 5:
        switch (text[0]) {
        case 'a':
            return is("asize", TKey::Asize);
        case 'd':
            return is("dsize", TKey::Dsize);
        case 'n':
            return is("nlink", TKey::Nlink);
        case 'h':
            return is("hlnkc", TKey::Hlnkc);
        case 'm':
            return is("mtime", TKey::Mtime);
        default:
            return TKey::Other;
        }
    case 6:
        return is("notreg", TKey::Notreg);
    case 8:
        return is("excluded", TKey::Excluded);
    case 10:
        return is("read_error", TKey::ReadError);
    default:
        return TKey::Other;
    }
}

// The names made in one folder, so that a later entry of the same name is left out. Most folders
// hold a few entries: their names are kept in a short list by hash, with no node of their own.
class TFolderNames {
  public:
    static size_t HashOf(std::string_view name) { return std::hash<std::string_view>{}(name); }
    bool Contains(std::string_view name, size_t hash) const {
        if (!many_.empty()) return many_.contains(name);
        for (const auto& [h, known] : few_)
            if (h == hash && known == name) return true;
        return false;
    }
    void Insert(std::string_view name, size_t hash) {
        if (many_.empty() && few_.size() < kFew) {
            if (few_.empty()) few_.reserve(8);
            few_.emplace_back(hash, name);
            return;
        }
        if (many_.empty()) {
            many_.reserve(kFew * 4);
            for (const auto& entry : few_)
                many_.insert(entry.second);
            few_ = {};
        }
        many_.insert(name);
    }

  private:
    static constexpr size_t kFew = 32;
    std::vector<std::pair<size_t, std::string_view>> few_;
    std::unordered_set<std::string_view> many_;
};

} // namespace duskmap::ncdu
