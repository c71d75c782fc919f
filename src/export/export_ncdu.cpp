// SPDX-License-Identifier: MIT
#include "export/export_ncdu.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/scan_result.h"
#include "export/export_writer.h"

namespace duskmap {

namespace {

void appendNumber(std::string& out, uint64_t value) {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end);
}

void appendSigned(std::string& out, int64_t value) {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end);
}

// The name as a JSON string: bytes as they are (a name that is not UTF-8 stays the bytes it was,
// as ncdu writes it), control characters, '"' and '\' escaped.
void appendName(std::string& out, std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

class TNcduWriter {
  public:
    TNcduWriter(const TScanResult& scan, TExportWriter& out) : scan_(scan), out_(out) {
        FindLinks();
        if (!scan_.FIncompleteFolderPaths.empty())
            incomplete_.insert(scan_.FIncompleteFolderPaths.begin(),
                               scan_.FIncompleteFolderPaths.end());
    }

    void Write() {
        std::string& b = out_.Buffer();
        b += "[1,2,{\"progname\":\"duskmap\",\"progver\":\"1\",\"timestamp\":";
        appendSigned(b, static_cast<int64_t>(std::time(nullptr)));
        b += "},\n";
        const TMFT_RECORD* root = scan_.Root();
        if (!root) {
            b += "[{\"name\":\"/\"}]]\n";
            return;
        }
        // Each open folder and the position of its next child: no depth can exhaust the stack.
        struct TOpen {
            const TMFT_RECORD* folder;
            size_t next;
        };
        std::vector<TOpen> open;
        OpenFolder(root, true);
        open.push_back({root, 0});
        while (!open.empty()) {
            TOpen& top = open.back();
            const TChildList children = scan_.Children(top.folder);
            if (top.next == children.size()) {
                out_.Buffer() += ']';
                open.pop_back();
                continue;
            }
            const TMFT_RECORD* child = children[top.next++];
            if (!child || child->Deleted()) continue;
            out_.Buffer() += ",\n";
            if (child->IsFolder() && !child->Has(kReparsePoint)) {
                OpenFolder(child, false);
                open.push_back({child, 0});
            } else {
                Entry(*child);
            }
            out_.Written();
        }
        out_.Buffer() += "]\n";
    }

  private:
    // Inodes named more than once, with their number of names; only where the scan knows inodes.
    void FindLinks() {
        if (scan_.Device() == 0) return;
        std::unordered_set<uint64_t> linked;
        for (size_t i = 0; i < scan_.FFileList.size(); ++i) {
            const TMFT_RECORD* node = scan_.FFileList[i];
            if (node && node->DoNotCountFlag())
                if (const uint64_t inode = scan_.InodeOf(node)) linked.insert(inode);
        }
        if (linked.empty()) return;
        for (size_t i = 0; i < scan_.FFileList.size(); ++i) {
            const TMFT_RECORD* node = scan_.FFileList[i];
            if (!node || node->IsFolder()) continue;
            const uint64_t inode = scan_.InodeOf(node);
            if (linked.contains(inode)) ++names_[inode];
        }
    }

    void Common(const TMFT_RECORD& node, bool root) {
        std::string& b = out_.Buffer();
        b += "{\"name\":";
        appendName(b, root ? std::string_view(rootName_ = scan_.GetFullPath(&node)) : node.Name());
        if (root && scan_.Device() != 0) {
            b += ",\"dev\":";
            appendNumber(b, scan_.Device());
        }
        if (node.ModifiedDate != 0) {
            b += ",\"mtime\":";
            appendSigned(b, static_cast<int64_t>(
                                std::floor((node.ModifiedDate - 25569.0) * 86400.0 + 1e-6)));
        }
    }

    void OpenFolder(const TMFT_RECORD* folder, bool root) {
        out_.Buffer() += '[';
        Common(*folder, root);
        if (folder->Has(kReadOnly)) out_.Buffer() += ",\"mode\":16749"; // 040555
        if (!incomplete_.empty() && incomplete_.contains(scan_.GetFullPath(folder)))
            out_.Buffer() += ",\"read_error\":true";
        out_.Buffer() += '}';
    }

    void Entry(const TMFT_RECORD& node) {
        std::string& b = out_.Buffer();
        Common(node, false);
        if (node.IsFolder()) {
            // Not entered: a mount point or a link to a folder.
            b += ",\"excluded\":\"otherfs\"}";
            return;
        }
        const uint64_t inode = names_.empty() ? 0 : scan_.InodeOf(&node);
        const auto link = inode ? names_.find(inode) : names_.end();
        b += ",\"asize\":";
        appendNumber(b, node.FileSize);
        // Without an inode to tell ncdu, a name that does not count its allocation gives none.
        if (!node.DoNotCountFlag() || link != names_.end()) {
            b += ",\"dsize\":";
            appendNumber(b, node.AllocSize);
        }
        if (link != names_.end()) {
            b += ",\"ino\":";
            appendNumber(b, inode);
            b += ",\"hlnkc\":true,\"nlink\":";
            appendNumber(b, link->second);
        }
        // On Linux the system bit marks a device, FIFO or socket; on NTFS it is a plain file's.
        const bool special = node.Has(kSystem) && scan_.FSlowMode && scan_.PathSeparator() == '/';
        if (node.Has(kReparsePoint) || special) b += ",\"notreg\":true";
        // What the attributes tell of the mode: a link, a device (as a FIFO), no write bit.
        const uint32_t mode = node.Has(kReparsePoint) ? 0120777
                              : special               ? 010644
                              : node.Has(kReadOnly)   ? 0100444
                                                      : 0;
        if (mode != 0) {
            b += ",\"mode\":";
            appendNumber(b, mode);
        }
        b += '}';
    }

    const TScanResult& scan_;
    TExportWriter& out_;
    std::unordered_map<uint64_t, uint64_t> names_;
    std::unordered_set<std::string> incomplete_;
    std::string rootName_;
};

} // namespace

void ExportNcdu(const TScanResult& scan, const std::string& file) {
    TExportWriter out(file);
    TNcduWriter(scan, out).Write();
    out.Close();
}

} // namespace duskmap
