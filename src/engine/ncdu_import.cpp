// SPDX-License-Identifier: MIT
#include "engine/ncdu_import.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <rapidjson/reader.h>
#include <string_view>
#include <sys/stat.h>
#include <unordered_set>

#include "engine/ncdu_entry.h"
#include "engine/ncdu_input.h"
#include "engine/ntfs_files.h"
#include "engine/scan_sink.h"
#include "engine/walk/folder_scan.h"

namespace duskmap {

namespace {

using namespace ncdu;

// Larger sizes are not sizes: they would only wrap the totals.
constexpr uint64_t kMaxSize = uint64_t{1} << 60;

// One folder being read: its array is open.
struct TFrame {
    PMFT_RECORD node = nullptr;
    uint64_t dev = 0;
    uint32_t order = 0;    // the walk's order of folders: the order their arrays open
    uint32_t next = 0;     // position of the next entry among the folder's
    bool infoSeen = false; // the array's first element, the folder's own info, was read
    bool leftOut = false;  // nothing in it is made: the folder was left out or not entered
    bool incomplete = false;
    TFolderNames names;
};

// A name of a hard-linked file, in the walk's order: the first one counts the allocation.
struct TLinkName {
    uint64_t dev, ino;
    uint32_t order, position;
    PMFT_RECORD node;
};

// RapidJSON's handler: the export's events into nodes as they come.
class TNcduImport : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TNcduImport> {
  public:
    TNcduImport(TNTFS_FILES& scan, TNcduInput& input, uint64_t total)
        : scan_(scan), sink_(scan), input_(input), total_(total) {}

    // --- The events ---
    bool Null() { return Scalar(TValue{}); }
    bool Bool(bool b) {
        TValue v;
        v.type = TValue::Bool;
        v.flag = b;
        return Scalar(v);
    }
    bool Int(int i) { return Int64(i); }
    bool Uint(unsigned u) { return Uint64(u); }
    bool Int64(int64_t i) {
        TValue v;
        v.type = TValue::Number;
        v.negative = i < 0;
        v.number = v.negative ? 0 - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
        return Scalar(v);
    }
    bool Uint64(uint64_t u) {
        TValue v;
        v.type = TValue::Number;
        v.number = u;
        return Scalar(v);
    }
    bool Double(double d) {
        TValue v;
        v.type = TValue::Number;
        // Only whole numbers that fit are sizes, numbers or dates.
        if (!(std::floor(d) == d && std::fabs(d) < 9.2e18)) {
            v.outOfRange = true;
        } else {
            v.negative = d < 0;
            v.number = static_cast<uint64_t>(std::fabs(d));
        }
        return Scalar(v);
    }
    bool String(const char* s, rapidjson::SizeType length, bool) {
        TValue v;
        v.type = TValue::String;
        v.text = std::string_view(s, length);
        return Scalar(v);
    }
    bool Key(const char* s, rapidjson::SizeType length, bool) {
        input_.MarkValue();
        if (skip_ == 0) key_ = keyOf(std::string_view(s, length));
        return true;
    }
    bool StartObject() {
        input_.MarkValue();
        if (skip_ > 0 || inObject_) return ++skip_, true;
        if (frames_.empty()) return StartTopComposite();
        TFrame& frame = frames_.back();
        inObject_ = true;
        forFolder_ = !frame.infoSeen;
        info_.Clear();
        key_ = TKey::Other;
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        input_.MarkValue();
        if (skip_ > 0) return --skip_ > 0 || inObject_ || !frames_.empty() || TopValueDone();
        inObject_ = false;
        return forFolder_ ? FolderInfo() : Entry();
    }
    bool StartArray() {
        input_.MarkValue();
        if (skip_ > 0 || inObject_) return ++skip_, true;
        if (frames_.empty()) {
            if (state_ == TState::Start) return state_ = TState::Major, true;
            if (state_ == TState::Root) return PushFolder();
            return StartTopComposite();
        }
        if (!frames_.back().infoSeen) return Damaged();
        return PushFolder();
    }
    bool EndArray(rapidjson::SizeType) {
        input_.MarkValue();
        if (skip_ > 0) return --skip_ > 0 || inObject_ || !frames_.empty() || TopValueDone();
        if (frames_.empty()) {
            // The top array: done once the root folder was read.
            if (state_ != TState::Rest) return NotAnExport();
            state_ = TState::Done;
            return true;
        }
        if (!frames_.back().infoSeen) return Damaged();
        frames_.pop_back();
        if (frames_.empty()) state_ = TState::Rest;
        return true;
    }

    // --- After the reading ---

    // The hard links' allocation counted once, in the walk's order.
    void CountLinksOnce() {
        std::sort(links_.begin(), links_.end(), [](const TLinkName& a, const TLinkName& b) {
            if (a.dev != b.dev) return a.dev < b.dev;
            if (a.ino != b.ino) return a.ino < b.ino;
            if (a.order != b.order) return a.order < b.order;
            return a.position < b.position;
        });
        for (size_t i = 1; i < links_.size(); ++i) {
            if (links_[i].dev == links_[i - 1].dev && links_[i].ino == links_[i - 1].ino)
                links_[i].node->SetDoNotCountFlag(true);
        }
    }
    // Every folder still open when the reading broke off misses what came after.
    void OpenFoldersIncomplete() {
        for (size_t i = 0; i < frames_.size(); ++i)
            if (frames_[i].node && !frames_[i].leftOut) NoteIncomplete(i);
    }

    bool HasRoot() const { return root_ != nullptr; }
    bool Finished() const { return state_ == TState::Done; }
    bool WrongVersion() const { return wrongVersion_; }
    uint64_t Version() const { return version_; }
    bool StoppedByUs() const { return stopped_; }
    bool Cancelled() const { return cancelled_; }
    bool OutOfRange() const { return outOfRange_; }
    int64_t LeftOut() const { return leftOut_; }
    int64_t Duplicates() const { return duplicates_; }
    int64_t Incomplete() const { return incomplete_; }
    std::vector<std::string>& IncompletePaths() { return incompletePaths_; }
    int64_t Files() const { return files_; }
    int64_t Folders() const { return folders_; }

  private:
    struct TValue {
        enum TType { Null, Bool, Number, String } type = Null;
        bool flag = false;
        uint64_t number = 0;
        bool negative = false;
        bool outOfRange = false;
        std::string_view text;
    };
    enum class TState { Start, Major, Minor, Meta, Root, Rest, Done };

    bool Scalar(const TValue& v) {
        input_.MarkValue();
        if (skip_ > 0) return true;
        if (inObject_) return Field(v);
        if (!frames_.empty()) return Damaged(); // a folder holds only arrays and objects
        switch (state_) {
        case TState::Major:
            if (v.type != TValue::Number) return NotAnExport();
            if (v.number != 1 || v.negative || v.outOfRange) {
                wrongVersion_ = true;
                version_ = v.negative || v.outOfRange ? 0 : v.number;
                return Stop();
            }
            state_ = TState::Minor;
            return true;
        case TState::Minor:
            if (v.type != TValue::Number) return NotAnExport();
            state_ = TState::Meta;
            return true;
        case TState::Meta:
            state_ = TState::Root;
            return true;
        case TState::Rest:
            return true;
        default:
            return NotAnExport();
        }
    }

    // An object or array as an element of the top array: the metadata, or what follows the
    // root folder; neither is read.
    bool StartTopComposite() {
        if (state_ != TState::Meta && state_ != TState::Rest) return NotAnExport();
        skip_ = 1;
        return true;
    }
    bool TopValueDone() {
        if (state_ == TState::Meta) state_ = TState::Root;
        return true;
    }

    bool Field(const TValue& v) {
        const auto number = [&](uint64_t& field, bool* has, uint64_t max) {
            if (v.type != TValue::Number) return true; // a field of another type is not read
            if (v.outOfRange || v.negative || v.number > max) return OutOfRangeValue();
            field = v.number;
            if (has) *has = true;
            return true;
        };
        switch (key_) {
        case TKey::Name:
            if (v.type == TValue::String) {
                info_.name.assign(v.text);
                info_.hasName = true;
            }
            return true;
        case TKey::Asize:
            return number(info_.asize, nullptr, kMaxSize);
        case TKey::Dsize:
            return number(info_.dsize, nullptr, kMaxSize);
        case TKey::Dev:
            return number(info_.dev, &info_.hasDev, UINT64_MAX);
        case TKey::Ino:
            return number(info_.ino, &info_.hasIno, UINT64_MAX);
        case TKey::Nlink:
            return number(info_.nlink, nullptr, UINT64_MAX);
        case TKey::Mode:
            if (!number(info_.mode, &info_.hasMode, UINT32_MAX)) return false;
            // A mode without a file type says nothing (ncdu -e writes 0 where it had none).
            info_.hasMode = info_.hasMode && (info_.mode & S_IFMT) != 0;
            return true;
        case TKey::Mtime:
            if (v.type != TValue::Number) return true;
            if (v.outOfRange || v.number > (uint64_t{1} << 40)) return OutOfRangeValue();
            info_.mtime =
                v.negative ? -static_cast<int64_t>(v.number) : static_cast<int64_t>(v.number);
            info_.hasMtime = true;
            return true;
        case TKey::Hlnkc:
            info_.hlnkc = v.type == TValue::Bool && v.flag;
            return true;
        case TKey::ReadError:
            info_.readError = v.type == TValue::Bool && v.flag;
            return true;
        case TKey::Notreg:
            info_.notreg = v.type == TValue::Bool && v.flag;
            return true;
        case TKey::Excluded:
            info_.isExcluded = v.type == TValue::String || (v.type == TValue::Bool && v.flag);
            if (v.type == TValue::String) info_.excluded.assign(v.text);
            return true;
        default:
            return true;
        }
    }

    bool PushFolder() {
        if (!frames_.empty()) {
            TFrame& parent = frames_.back();
            const bool leftOut = parent.leftOut;
            frames_.emplace_back();
            frames_.back().leftOut = leftOut;
        } else {
            frames_.emplace_back();
        }
        return true;
    }

    // A name of an entry: one part of a path.
    static bool isName(std::string_view name) {
        if (name.empty() || name == "." || name == "..") return false;
        // One pass: find_first_of would search its set once for every byte.
        for (const char c : name)
            if (c == '/' || c == '\0') return false;
        return true;
    }

    uint32_t attributesOf(const TInfo& info, std::string_view name) const {
        uint32_t attributes = name.starts_with('.') ? uint32_t{kHidden} : 0u;
        if (info.hasMode && (info.mode & 0222) == 0) attributes |= kReadOnly;
        return attributes;
    }

    // The folder's own info: the root, or a folder below it.
    bool FolderInfo() {
        TFrame& frame = frames_.back();
        frame.infoSeen = true;
        TFrame* parent = frames_.size() > 1 ? &frames_[frames_.size() - 2] : nullptr;
        frame.dev = info_.hasDev ? info_.dev : (parent ? parent->dev : 0);
        if (!parent) return Root(frame);
        ++parent->next;
        if (frame.leftOut) return true;
        if (!Admit(*parent)) {
            frame.leftOut = true;
            return true;
        }
        TScanItem item;
        TMFT_RECORD& facts = item.facts;
        facts.SetFileRecFlags(2);
        facts.DOSAttrib = kDirectory | attributesOf(info_, info_.name);
        if (info_.hasMtime) facts.ModifiedDate = UnixToDateTime(info_.mtime, 0);
        // Another file system, or excluded: shown as a mount point is, nothing below it.
        const bool elsewhere = frame.dev != rootDev_ || info_.isExcluded;
        if (elsewhere) facts.DOSAttrib |= kReparsePoint;
        frame.node = Add(item, *parent);
        frame.order = nextOrder_++;
        frame.leftOut = elsewhere;
        if (info_.readError && !elsewhere) NoteIncomplete(frames_.size() - 1);
        return Progress();
    }

    bool Root(TFrame& frame) {
        if (!info_.hasName || info_.name.empty() || info_.name.find('\0') != std::string::npos)
            return NotAnExport();
        std::string_view name = info_.name;
        while (name.size() > 1 && name.ends_with('/'))
            name.remove_suffix(1);
        rootDev_ = frame.dev;
        TScanItem item;
        item.facts.SetRecNo(5);
        item.facts.SetFileRecFlags(2);
        // No attributes, as a folder walk gives its root none.
        if (info_.hasMtime) item.facts.ModifiedDate = UnixToDateTime(info_.mtime, 0);
        item.name = name;
        root_ = sink_.AddItem(item);
        frame.node = root_;
        frame.order = nextOrder_++;
        if (info_.readError) NoteIncomplete(0);
        return true;
    }

    // A file, link, device or excluded entry of the innermost folder.
    bool Entry() {
        TFrame& frame = frames_.back();
        const uint32_t position = frame.next++;
        if (frame.leftOut) return true;
        if (!Admit(frame)) return true;
        const uint64_t dev = info_.hasDev ? info_.dev : frame.dev;
        TScanItem item;
        TMFT_RECORD& facts = item.facts;
        facts.DOSAttrib = attributesOf(info_, info_.name);
        if (info_.hasMtime) facts.ModifiedDate = UnixToDateTime(info_.mtime, 0);
        const uint32_t type = static_cast<uint32_t>(info_.mode) & S_IFMT;
        const bool folder = info_.hasMode && type == S_IFDIR;
        if (info_.isExcluded || dev != rootDev_) {
            // Listed, size 0; a mount point or a folder is a folder not entered.
            const bool mountLike = folder || info_.excluded == "otherfs" ||
                                   info_.excluded == "kernfs" || info_.excluded == "frmlnk";
            if (mountLike) {
                facts.SetFileRecFlags(2);
                facts.DOSAttrib |= kDirectory;
            }
            facts.DOSAttrib |= kReparsePoint;
        } else if (folder) {
            facts.SetFileRecFlags(2);
            facts.DOSAttrib |= kDirectory;
        } else if (info_.notreg) {
            // A symbolic link keeps its own size; a device, FIFO or socket has none.
            const bool link = !info_.hasMode || type == S_IFLNK;
            facts.DOSAttrib |= link ? kReparsePoint : kSystem;
            facts.FileSize = link ? info_.asize : 0;
            facts.AllocSize = info_.dsize;
        } else {
            facts.DOSAttrib |= kArchive;
            facts.FileSize = info_.asize;
            facts.AllocSize = info_.dsize;
        }
        PMFT_RECORD node = Add(item, frame);
        if (!facts.IsFolder() && !info_.notreg && !info_.isExcluded && dev == rootDev_ &&
            info_.hasIno && (info_.hlnkc || info_.nlink > 1))
            links_.push_back({dev, info_.ino, frame.order, position, node});
        // A file that could not be examined leaves its folder incomplete.
        if (info_.readError) NoteIncomplete(frames_.size() - 1);
        return Progress();
    }

    // Whether the entry just read may be made in folder: a name, and the first of that name.
    bool Admit(TFrame& folder) {
        if (!info_.hasName || !isName(info_.name)) {
            ++leftOut_;
            return false;
        }
        nameHash_ = TFolderNames::HashOf(info_.name);
        if (folder.names.Contains(info_.name, nameHash_)) {
            ++duplicates_;
            return false;
        }
        return true;
    }

    PMFT_RECORD Add(TScanItem& item, TFrame& folder) {
        item.facts.SetRecNo(nextNumber_++);
        item.parent = folder.node;
        item.name = info_.name;
        PMFT_RECORD node = sink_.AddItem(item);
        folder.names.Insert(node->Name(), nameHash_);
        ++(node->IsFolder() ? folders_ : files_);
        return node;
    }

    void NoteIncomplete(size_t depth) {
        TFrame& frame = frames_[depth];
        if (frame.incomplete) return;
        frame.incomplete = true;
        ++incomplete_;
        // Only the shallower ones are named: a path costs its depth.
        if (static_cast<int64_t>(incompletePaths_.size()) >= kIncompleteNamed || depth > 4096)
            return;
        std::string path;
        for (size_t i = 0; i <= depth; ++i) {
            if (!frames_[i].node) return;
            if (i > 0 && !path.ends_with('/')) path += '/';
            path += frames_[i].node->Name();
        }
        incompletePaths_.push_back(std::move(path));
    }

    bool Progress() {
        if (((files_ + folders_) & 4095) != 0) return true;
        if (nextNumber_ >= uint64_t{INT32_MAX} - 64) return Stop();
        if (scan_.OnProgress) {
            const int percent =
                total_ > 0
                    ? static_cast<int>(std::min<uint64_t>(input_.RawRead() * 100 / total_, 99))
                    : 0;
            scan_.OnProgress(percent, files_, folders_);
        }
        if (scan_.Cancelled()) {
            cancelled_ = true;
            return Stop();
        }
        return true;
    }

    bool Stop() {
        stopped_ = true;
        return false;
    }
    bool NotAnExport() {
        notExport_ = true;
        return Stop();
    }
    bool Damaged() { return false; }
    bool OutOfRangeValue() {
        outOfRange_ = true;
        return Stop();
    }

    TNTFS_FILES& scan_;
    TScanSink& sink_;
    TNcduInput& input_;
    uint64_t total_;
    TState state_ = TState::Start;
    std::vector<TFrame> frames_;
    size_t skip_ = 0; // depth inside a value that is not read
    bool inObject_ = false;
    bool forFolder_ = false;
    TKey key_ = TKey::Other;
    TInfo info_;
    size_t nameHash_ = 0; // of info_.name, once admitted
    PMFT_RECORD root_ = nullptr;
    uint64_t rootDev_ = 0;
    uint64_t nextNumber_ = 24;
    uint32_t nextOrder_ = 0;
    std::vector<TLinkName> links_;
    int64_t files_ = 0, folders_ = 0;
    int64_t leftOut_ = 0, duplicates_ = 0, incomplete_ = 0;
    std::vector<std::string> incompletePaths_;
    bool stopped_ = false, notExport_ = false, wrongVersion_ = false, cancelled_ = false;
    bool outOfRange_ = false;
    uint64_t version_ = 0;
};

} // namespace

TNcduRead ReadNcduJson(TNTFS_FILES& scan, TNcduInput& input, uint64_t total) {
    TNcduImport import(scan, input, total);
    rapidjson::Reader reader;
    // Iterative: the nesting is kept on the heap, so no depth can exhaust the stack.
    const rapidjson::ParseResult parsed =
        reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag>(input,
                                                                                         import);
    TNcduRead r;
    r.parseError = parsed.IsError();
    r.offset = parsed.Offset();
    r.hasRoot = import.HasRoot();
    r.finished = import.Finished();
    r.wrongVersion = import.WrongVersion();
    r.version = import.Version();
    r.cancelled = import.Cancelled();
    r.outOfRange = import.OutOfRange();
    import.CountLinksOnce();
    if (!r.cancelled && (r.parseError || !r.finished)) import.OpenFoldersIncomplete();
    r.files = import.Files();
    r.folders = import.Folders();
    r.leftOut = import.LeftOut();
    r.duplicates = import.Duplicates();
    r.incomplete = import.Incomplete();
    r.incompletePaths = std::move(import.IncompletePaths());
    return r;
}

} // namespace duskmap
