#include "engine/csv_source.h"

#include <charconv>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>

#include "engine/csv_records.h"
#include "engine/ntfs_files.h"
#include "engine/upcase.h"
#include "engine/utf.h"
#include "settings/translation.h"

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

int64_t toInt64(std::string_view text) {
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return (ec == std::errc() && end == text.data() + text.size()) ? value : 0;
}

// Position of the quote that closes a field opened at text[0], "" being a quote inside it;
// npos when there is none.
size_t closingQuote(std::string_view text) {
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] != '"') continue;
        if (i + 1 < text.size() && text[i + 1] == '"') {
            ++i;
            continue;
        }
        return i;
    }
    return std::string_view::npos;
}

class TCsvImport {
  public:
    TCsvImport(TNTFS_FILES& scan, std::string_view text) : scan_(scan), text_(text) {}

    // 0: read; 1: no data line; 2: a date could not be read; 3: no folder at all.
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
            if (scan_.Cancelled()) break;
        }
        if (skipped_ > 0) {
            scan_.FCsvSkippedRows = skipped_;
            scan_.FCsvFirstSkippedLine = CsvLineNumber(text_, firstSkipped_);
        }
        if (folderMap_.empty()) {
            TScanItem root;
            root.facts.SetRecNo(5);
            root.facts.SetFileRecFlags(2);
            root.name = " ";
            scan_.AddItem(root);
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

    // 0: not a data line; -1: a data line that cannot be read; 1: a file row; 2: a folder row.
    int ParseCSVLine(std::string_view line) {
        if (!line.starts_with('"')) return 0;
        const size_t close = closingQuote(line);
        if (close == std::string_view::npos || close < 2) return -1;
        std::string path = UnquoteCsvField(line.substr(1, close - 1));
        if (!separatorKnown_) {
            separator_ = path.starts_with('/') ? '/' : '\\';
            scan_.FPathSeparator = separator_;
            separatorKnown_ = true;
        }
        std::string_view rest =
            close + 2 <= line.size() ? line.substr(close + 2) : std::string_view();
        const auto nextField = [&rest] {
            const size_t comma = rest.find(',');
            const std::string_view field = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            return field;
        };
        TScanItem item;
        TMFT_RECORD& values = item.facts;
        values.FileSize = static_cast<uint64_t>(toInt64(nextField()));
        const std::string_view allocated = nextField();
        values.AllocSize = static_cast<uint64_t>(toInt64(allocated));
        bool dateOk = true;
        values.ModifiedDate = ParseCSVDate(nextField(), dateOk);
        if (!dateOk && scan_.FCsvSkipBadDates) return -1;
        if (!dateOk) {
            dateError_ = true;
            scan_.CancelProcess();
        }
        values.DOSAttrib = static_cast<uint32_t>(toInt64(nextField()));
        const bool folder = path.ends_with(separator_);
        int32_t folderFiles = 0, folderDirs = 0;
        if (folder) {
            path.pop_back();
            if (path.empty()) path = "/";
            folderFiles = static_cast<int32_t>(toInt64(nextField()));
            folderDirs = static_cast<int32_t>(toInt64(nextField()));
        } else {
            scan_.CSVHasFilesFlag = true;
        }

        const auto [parentPath, name] = Split(path);
        PMFT_RECORD parent = nullptr;
        if (!parentPath.empty()) {
            if (rememberedValid_ && parentPath == rememberedPath_) {
                parent = rememberedNode_;
            } else if (PMFT_RECORD found = Find(parentPath)) {
                parent = found;
                Remember(std::string(parentPath), found);
            } else {
                parent = EnsureCSVFolder(std::string(parentPath));
                rememberedValid_ = false;
            }
        }

        // Linux names come back without the dot the export added; Windows rows keep it.
        const std::string_view ownName =
            (!folder && separator_ == '/') ? NameWithoutExportSuffix(name) : name;
        values.SetDoNotCountFlag(allocated.size() > 1 && allocated.front() == '0');
        values.SetRecNo(nextNumber_++);
        if (folder) values.SetFileRecFlags(2);
        item.parent = parent;
        item.name = ownName;
        PMFT_RECORD node = scan_.AddItem(item);
        if (!folder) return 1;
        folderMap_.try_emplace(Key(path), node);
        scan_.SetCsvFolderCounts(node, folderFiles, folderDirs);
        return 2;
    }

    // Parent path and name of a path without its trailing separator.
    std::pair<std::string_view, std::string_view> Split(std::string_view path) const {
        const size_t last = path.rfind(separator_);
        if (last == std::string_view::npos) return {{}, path};
        if (separator_ == '/') {
            if (path == "/") return {{}, path};
            return {last == 0 ? path.substr(0, 1) : path.substr(0, last), path.substr(last + 1)};
        }
        return {path.substr(0, last), path.substr(last + 1)};
    }

    PMFT_RECORD EnsureCSVFolder(const std::string& path) {
        if (PMFT_RECORD found = Find(path)) return found;
        PMFT_RECORD parent = nullptr;
        std::string_view name;
        if (separator_ == '/') {
            const auto [parentPath, ownName] = Split(path);
            if (!parentPath.empty()) parent = EnsureCSVFolder(std::string(parentPath));
            name = ownName.empty() ? std::string_view(path) : ownName;
        } else {
            const size_t last = path.rfind('\\');
            if ((path.starts_with("\\\\") || (last != std::string::npos && last >= 2)) &&
                last != std::string::npos) {
                parent = EnsureCSVFolder(path.substr(0, last));
            }
            const size_t cut = path.find_last_of("\\:");
            name = cut == std::string::npos ? std::string_view(path)
                                            : std::string_view(path).substr(cut + 1);
            if (name.empty() || "\\\\" + std::string(name) == path) name = path;
        }
        TScanItem item;
        item.facts.SetRecNo(nextNumber_++);
        item.facts.SetFileRecFlags(2);
        item.parent = parent;
        item.name = name;
        PMFT_RECORD node = scan_.AddItem(item);
        folderMap_.try_emplace(Key(path), node);
        Remember(path, node);
        return node;
    }

    // Folder paths compare as the source's filesystem does: bytes for Linux paths, without
    // regard to case (through the upcase table) for Windows paths.
    std::string Key(std::string_view path) const {
        if (separator_ == '/') return std::string(path);
        std::string key;
        key.reserve(path.size() * 2);
        TUtf16Reader reader(path);
        for (uint16_t unit; (unit = reader.Next()) != 0;) {
            const uint16_t upper = UpcaseTable()[unit];
            key += static_cast<char>(upper & 0xFF);
            key += static_cast<char>(upper >> 8);
        }
        return key;
    }

    PMFT_RECORD Find(std::string_view path) const {
        const auto it = folderMap_.find(Key(path));
        return it == folderMap_.end() ? nullptr : it->second;
    }

    void Remember(std::string path, PMFT_RECORD node) {
        rememberedPath_ = std::move(path);
        rememberedNode_ = node;
        rememberedValid_ = true;
    }

    TNTFS_FILES& scan_;
    std::string_view text_;
    size_t pos_ = 0;
    char separator_ = '\\';
    bool separatorKnown_ = false;
    std::unordered_map<std::string, PMFT_RECORD> folderMap_;
    std::string rememberedPath_;
    PMFT_RECORD rememberedNode_ = nullptr;
    bool rememberedValid_ = false;
    uint64_t nextNumber_ = 5;
    bool dateError_ = false;
    size_t dateErrorOffset_ = SIZE_MAX;
    size_t dateErrorLine_ = 0;
    int64_t skipped_ = 0;
    size_t firstSkipped_ = 0;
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
    TCsvImport import(scan, file.Text());
    switch (import.Run()) {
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
                            import.DateErrorLine());
        return false;
    }
}

} // namespace duskmap
