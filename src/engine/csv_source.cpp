// SPDX-License-Identifier: MIT
#include "engine/csv_source.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "base/translation.h"
#include "engine/csv_format.h"
#include "engine/ntfs_files.h"
#include "engine/upcase.h"
#include "engine/utf.h"

namespace duskmap {

namespace {

// The file mapped read-only; an empty file maps to nothing. Only a regular file is opened: a
// FIFO or a device named like a CSV file would block or never end.
class TMappedFile {
  public:
    explicit TMappedFile(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw std::runtime_error(
                Formatted(Translate("%s is not a regular file"), path.c_str()));
        }
        if (st.st_size > 0) {
            size_ = static_cast<size_t>(st.st_size);
            void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (data != MAP_FAILED) {
                data_ = static_cast<const char*>(data);
                ::madvise(data, size_, MADV_SEQUENTIAL);
            }
        }
        const int error = errno;
        ::close(fd);
        if (size_ > 0 && !data_) throw std::system_error(error, std::generic_category(), path);
    }
    ~TMappedFile() {
        if (data_) ::munmap(const_cast<char*>(data_), size_);
    }
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;
    std::string_view Text() const {
        return data_ ? std::string_view(data_, size_) : std::string_view();
    }

  private:
    const char* data_ = nullptr;
    size_t size_ = 0;
};

constexpr size_t npos = std::string_view::npos;

// A number field as the export writes it. A field without any digit reads as 0, as the format
// has it for text that is not a number; one with digits that is not a plain decimal fitting
// max (a sign, a blank, other bytes after it, too many digits) is unreadable: nullopt, so that
// the row is refused instead of read as a wrong number.
std::optional<uint64_t> readNumber(std::string_view field, uint64_t max) {
    if (field.find_first_of("0123456789") == npos) return 0;
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end != field.data() + field.size() || value > max) return std::nullopt;
    return value;
}

// The folder paths met so far, by their parts. Each part between separators is kept once,
// under the number of the path before it: looking a path up or adding it costs its own length
// whatever its depth, and a row thousands of folders deep costs memory for its parts, never a
// copy of each of its prefixes. Windows paths compare as NTFS names do, through the upcase
// table; Linux paths by their bytes. Every text has its own number ("a" and "a/" differ), whether
// or not a folder was made for it.
class TFolderPaths {
  public:
    static constexpr uint32_t kNone = UINT32_MAX;

    void SetSeparator(char separator) { separator_ = separator; }

    // The number of path, or kNone when it was never added.
    uint32_t Find(std::string_view path) {
        uint32_t id = kRoot;
        for (size_t start = 0;;) {
            const size_t end = std::min(path.find(separator_, start), path.size());
            const auto it = parts_.find(TPartView{id, Key(path.substr(start, end - start))});
            if (it == parts_.end()) return kNone;
            id = it->second;
            if (end == path.size()) return id;
            start = end + 1;
        }
    }

    // The number of path, added when new. When before is given, before[i] is set to the
    // number of the path's first i bytes at every separator position i.
    uint32_t Add(std::string_view path, std::vector<uint32_t>* before = nullptr) {
        if (before) before->assign(path.size(), kNone);
        uint32_t id = kRoot;
        for (size_t start = 0;;) {
            const size_t end = std::min(path.find(separator_, start), path.size());
            id = Child(id, path.substr(start, end - start));
            if (end == path.size()) return id;
            if (before) (*before)[end] = id;
            start = end + 1;
        }
    }

    // The number of the path made of parent's, a separator and part.
    uint32_t Child(uint32_t parent, std::string_view part) {
        const std::string_view key = Key(part);
        if (const auto it = parts_.find(TPartView{parent, key}); it != parts_.end())
            return it->second;
        const auto id = static_cast<uint32_t>(folders_.size());
        parts_.emplace(TPartKey{parent, std::string(key)}, id);
        folders_.push_back(nullptr);
        return id;
    }

    // The folder made for a path's number; nullptr while there is none.
    PMFT_RECORD& Folder(uint32_t id) { return folders_[id]; }

  private:
    static constexpr uint32_t kRoot = 0; // before the first part: no path's number

    struct TPartKey {
        uint32_t parent;
        std::string part;
    };
    struct TPartView {
        uint32_t parent;
        std::string_view part;
    };
    struct TPartHash {
        using is_transparent = void;
        size_t operator()(const TPartView& k) const {
            return std::hash<std::string_view>()(k.part) ^
                   (size_t{k.parent} * 0x9E3779B97F4A7C15ull);
        }
        size_t operator()(const TPartKey& k) const { return (*this)(TPartView{k.parent, k.part}); }
    };
    struct TPartEqual {
        using is_transparent = void;
        template <typename A, typename B> bool operator()(const A& a, const B& b) const {
            return a.parent == b.parent && std::string_view(a.part) == std::string_view(b.part);
        }
    };

    std::string_view Key(std::string_view part) {
        if (separator_ == '/') return part;
        key_.clear();
        TUtf16Reader reader(part);
        for (uint16_t unit; (unit = reader.Next()) != 0;) {
            const uint16_t upper = UpcaseTable()[unit];
            key_ += static_cast<char>(upper & 0xFF);
            key_ += static_cast<char>(upper >> 8);
        }
        return key_;
    }

    char separator_ = '\\';
    std::unordered_map<TPartKey, uint32_t, TPartHash, TPartEqual> parts_;
    std::vector<PMFT_RECORD> folders_{nullptr}; // by number; kRoot's entry is never used
    std::string key_;
};

class TCsvImport {
  public:
    // topAtFirstFolder: a file of Linux paths starts its tree at its first folder row (what was
    // scanned), without the folders above it, unless a row lies outside that folder.
    TCsvImport(TNTFS_FILES& scan, std::string_view text, bool topAtFirstFolder)
        : scan_(scan), sink_(scan), text_(text), topAtFirstFolder_(topAtFirstFolder) {}

    // 0: read; 1: no data line; 2: a date could not be read; 3: no folder at all; 4: a row
    // lies outside the first folder, which was taken as the top (read again without that).
    int Run() {
        if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
        TCsvRecords records(text_);
        records.SkipLine(); // the header
        int64_t files = 0, folders = 0;
        const double size = text_.empty() ? 1.0 : static_cast<double>(text_.size());
        for (TCsvRecords::TRecord record; records.Next(record);) {
            const int kind = record.wellFormed ? ParseCSVLine(record.text) : -1;
            if (kind > 0) {
                (kind == 2 ? folders : files) += 1;
            } else if (kind < 0 || !record.text.empty()) {
                Skipped(record.offset);
            }
            if (dateError_ && dateErrorOffset_ == SIZE_MAX) dateErrorOffset_ = record.offset;
            if (scan_.OnProgress) {
                scan_.OnProgress(
                    static_cast<int32_t>(static_cast<double>(records.Position()) * 100 / size),
                    files, folders);
            }
            if (outside_) return 4;
            if (scan_.Cancelled()) break;
        }
        sink_.SetCsvRows(hasFiles_, skipped_,
                         skipped_ > 0 ? CsvLineNumber(text_, firstSkipped_) : 0);
        if (!anyFolder_) {
            TScanItem root;
            root.facts.SetRecNo(5);
            root.facts.SetFileRecFlags(2);
            root.name = " ";
            sink_.AddItem(root);
            return files == 0 ? 1 : 3;
        }
        if (dateError_) {
            dateErrorLine_ = CsvLineNumber(text_, dateErrorOffset_);
            return 2;
        }
        return 0;
    }

    size_t DateErrorLine() const { return dateErrorLine_; }

  private:
    void Skipped(size_t offset) {
        if (skipped_++ == 0) firstSkipped_ = offset;
    }

    // 0: not a data line; -1: a data line that cannot be read (cut short, or a number that
    // cannot be taken as written); 1: a file row; 2: a folder row.
    int ParseCSVLine(std::string_view line) {
        if (!line.starts_with('"')) return 0;
        const size_t close = CsvClosingQuote(line);
        if (close == npos || close < 2) return -1;
        std::string path = UnquoteCsvField(line.substr(1, close - 1));
        UnescapeUtf8(path);
        if (!separatorKnown_) {
            separator_ = path.starts_with('/') ? '/' : '\\';
            sink_.SetPathSeparator(separator_);
            paths_.SetSeparator(separator_);
            separatorKnown_ = true;
        }
        const bool folder = path.ends_with(separator_);
        // The fields the reader takes: size, allocated, modified, attributes, and for a folder
        // its file and folder counts. A row that ends before them was cut short.
        std::string_view fields[6];
        const size_t needed = folder ? 6 : 4;
        std::string_view rest = line.substr(close + 1); // "" or "," and the fields
        for (size_t i = 0; i < needed; ++i) {
            if (rest.empty()) return -1;
            rest.remove_prefix(1); // the comma
            const size_t comma = rest.find(',');
            fields[i] = rest.substr(0, comma);
            rest = comma == npos ? std::string_view() : rest.substr(comma);
        }
        TScanItem item;
        TMFT_RECORD& values = item.facts;
        const auto size = readNumber(fields[0], UINT64_MAX);
        const auto allocated = readNumber(fields[1], UINT64_MAX);
        const auto attributes = readNumber(fields[3], UINT32_MAX);
        const auto folderFiles =
            folder ? readNumber(fields[4], INT32_MAX) : std::optional<uint64_t>(0);
        const auto folderDirs =
            folder ? readNumber(fields[5], INT32_MAX) : std::optional<uint64_t>(0);
        if (!size || !allocated || !attributes || !folderFiles || !folderDirs) return -1;
        values.FileSize = *size;
        values.AllocSize = *allocated;
        values.DOSAttrib = static_cast<uint32_t>(*attributes);
        bool dateOk = true;
        values.ModifiedDate = ParseCSVDate(fields[2], dateOk);
        if (!dateOk && scan_.FCsvSkipBadDates) return -1;
        if (!dateOk) {
            dateError_ = true;
            scan_.CancelProcess();
        }
        if (folder) {
            path.pop_back();
            if (path.empty()) path = "/";
        } else {
            hasFiles_ = true;
        }

        auto [parentPath, name] = Split(path);
        PMFT_RECORD parent = nullptr;
        if (topAtFirstFolder_ && separator_ == '/' && folder && !anyFolder_ &&
            !parentPath.empty()) {
            // The first folder row is what was scanned: its path is its name, as a folder walk
            // names its root, and no folder above it is made up.
            top_ = path;
            name = path;
            parentPath = {};
        } else if (!top_.empty() && !within(path, top_)) {
            outside_ = true;
            return 0;
        }
        if (!parentPath.empty()) {
            if (rememberedValid_ && parentPath == rememberedPath_) {
                parent = rememberedNode_;
            } else if (PMFT_RECORD found = Find(parentPath)) {
                parent = found;
                rememberedPath_ = parentPath;
                rememberedNode_ = found;
                rememberedValid_ = true;
            } else {
                parent = EnsureCSVFolder(parentPath);
                rememberedValid_ = false;
            }
        }

        // Linux names come back without the dot the export added; Windows rows keep it.
        const std::string_view ownName =
            (!folder && separator_ == '/') ? NameWithoutExportSuffix(name) : name;
        values.SetDoNotCountFlag(fields[1].size() > 1 && fields[1].front() == '0');
        values.SetRecNo(nextNumber_++);
        if (folder) values.SetFileRecFlags(2);
        item.parent = parent;
        item.name = ownName;
        PMFT_RECORD node = sink_.AddItem(item);
        if (!folder) return 1;
        // The first folder of a path stays the one its path finds.
        if (PMFT_RECORD& known = paths_.Folder(paths_.Add(path)); !known) known = node;
        anyFolder_ = true;
        sink_.SetCsvFolderCounts(node, static_cast<int32_t>(*folderFiles),
                                 static_cast<int32_t>(*folderDirs));
        return 2;
    }

    // Whether path is top or lies below it.
    static bool within(std::string_view path, std::string_view top) {
        return path.starts_with(top) &&
               (path.size() == top.size() || path[top.size()] == '/' || top == "/");
    }

    // Parent path and name of a path without its trailing separator.
    std::pair<std::string_view, std::string_view> Split(std::string_view path) const {
        const size_t last = path.rfind(separator_);
        if (last == npos) return {{}, path};
        if (separator_ == '/') {
            if (path == "/") return {{}, path};
            return {last == 0 ? path.substr(0, 1) : path.substr(0, last), path.substr(last + 1)};
        }
        return {path.substr(0, last), path.substr(last + 1)};
    }

    // Length of the path of the folder above a folder that is made from a path (a prefix of
    // it); npos when it has none.
    size_t MadeParentLength(std::string_view path) const {
        if (separator_ == '/') {
            const std::string_view parentPath = Split(path).first;
            return parentPath.empty() ? npos : parentPath.size();
        }
        const size_t last = path.rfind('\\');
        if (last == npos || !(path.starts_with("\\\\") || last >= 2)) return npos;
        return last;
    }

    // The name of a folder made from a path.
    std::string_view MadeFolderName(std::string_view path) const {
        if (separator_ == '/') {
            const std::string_view ownName = Split(path).second;
            return ownName.empty() ? path : ownName;
        }
        const size_t cut = path.find_last_of("\\:");
        const std::string_view name = cut == npos ? path : path.substr(cut + 1);
        // A server's name ("\\server") is the whole path.
        const bool server = path.size() == name.size() + 2 && path.starts_with("\\\\");
        return name.empty() || server ? path : name;
    }

    // The folder of path, made with the folders above it that are missing. Every path above
    // is a prefix of path: their numbers come from one walk over it, and the missing folders
    // are made top down, so a path of any depth costs its length.
    PMFT_RECORD EnsureCSVFolder(std::string_view path) {
        const uint32_t id = paths_.Add(path, &before_);
        if (PMFT_RECORD found = paths_.Folder(id)) return found;
        const auto prefixId = [&](size_t length) {
            if (length == path.size()) return id;
            if (path[length] == separator_) return before_[length];
            return paths_.Child(before_[0], {}); // "/" or "\" alone: the empty part, twice
        };
        missing_.clear();
        PMFT_RECORD parent = nullptr;
        for (size_t length = path.size();;) {
            missing_.emplace_back(length, prefixId(length));
            const size_t above = MadeParentLength(path.substr(0, length));
            if (above == npos) break;
            if ((parent = paths_.Folder(prefixId(above)))) break;
            length = above;
        }
        for (auto it = missing_.rbegin(); it != missing_.rend(); ++it) {
            TScanItem item;
            item.facts.SetRecNo(nextNumber_++);
            item.facts.SetFileRecFlags(2);
            item.parent = parent;
            item.name = MadeFolderName(path.substr(0, it->first));
            parent = sink_.AddItem(item);
            paths_.Folder(it->second) = parent;
            anyFolder_ = true;
        }
        return parent;
    }

    PMFT_RECORD Find(std::string_view path) {
        const uint32_t id = paths_.Find(path);
        return id == TFolderPaths::kNone ? nullptr : paths_.Folder(id);
    }

    TNTFS_FILES& scan_; // progress, cancel and how to read dates
    TScanSink& sink_;   // everything read
    std::string_view text_;
    bool topAtFirstFolder_ = true;
    std::string top_; // the first folder's path, when it is the top
    bool outside_ = false;
    char separator_ = '\\';
    bool separatorKnown_ = false;
    TFolderPaths paths_;
    bool anyFolder_ = false;
    std::vector<uint32_t> before_;                     // EnsureCSVFolder's prefix numbers
    std::vector<std::pair<size_t, uint32_t>> missing_; // and its folders to make
    std::string rememberedPath_;
    PMFT_RECORD rememberedNode_ = nullptr;
    bool rememberedValid_ = false;
    uint64_t nextNumber_ = 5;
    bool dateError_ = false;
    size_t dateErrorOffset_ = SIZE_MAX;
    size_t dateErrorLine_ = 0;
    int64_t skipped_ = 0;
    size_t firstSkipped_ = 0;
    bool hasFiles_ = false;
};

int part(std::string_view text, size_t first, size_t length) {
    if (first >= text.size()) return 0;
    const std::string_view digits = text.substr(first, length);
    int value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return (ec == std::errc() && end == digits.data() + digits.size()) ? value : 0;
}

bool isLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

} // namespace

double ParseCSVDate(std::string_view text, bool& ok) {
    const int year = part(text, 0, 4), month = part(text, 5, 2), day = part(text, 8, 2);
    const int hour = part(text, 11, 2), minute = part(text, 14, 2), second = part(text, 17, 2);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    ok = year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= kDays[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0) && hour >= 0 &&
         hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60;
    if (!ok) return 0;
    if (year == 1899 && month == 12 && day == 30 && hour == 0 && minute == 0 && second == 0)
        return 0;
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const std::time_t utc = std::mktime(&local);
    return 25569.0 + static_cast<double>(utc) / 86400.0;
}

namespace {

// A dot-free part followed only by dots (possibly none).
bool isDotFreeWithTrailingDots(std::string_view name) {
    const size_t firstDot = name.find('.');
    return firstDot == std::string_view::npos ||
           name.find_first_not_of('.', firstDot) == std::string_view::npos;
}

} // namespace

std::string_view PathSuffix(const TMFT_RECORD& node, std::string_view path, char separator) {
    if (node.IsFolder()) return path.ends_with(separator) ? "" : (separator == '/' ? "/" : "\\");
    const std::string_view name = node.Name();
    if (name.find('.') == std::string_view::npos) return ".";
    if (separator == '/' && isDotFreeWithTrailingDots(name)) return ".";
    return "";
}

std::string_view NameWithoutExportSuffix(std::string_view name) {
    if (name.ends_with('.') && isDotFreeWithTrailingDots(name)) name.remove_suffix(1);
    return name;
}

bool LoadCSVFile(TNTFS_FILES& scan, const std::string& path, std::string& failure) {
    const TMappedFile file(path);
    std::optional<TCsvImport> import(std::in_place, scan, file.Text(), true);
    int result = import->Run();
    if (result == 4) {
        // Rows of several trees: every folder above them is made, as the paths say.
        scan.InitializeDirList();
        import.emplace(scan, file.Text(), false);
        result = import->Run();
    }
    switch (result) {
    case 0:
        return true;
    case 1:
        failure = Formatted(Translate(kCsvNoDataRows), path.c_str());
        return false;
    case 3:
        failure = Formatted(Translate(kCsvFirstRowNotFolder), path.c_str());
        return false;
    default:
        failure = Formatted(Translate("Failed to import CSV file: unreadable date on line %zu"),
                            import->DateErrorLine());
        return false;
    }
}

} // namespace duskmap
