#include "settings/ini_file.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "app/clparameters.h"

namespace duskmap {

namespace {

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

std::optional<std::string_view> sectionName(std::string_view line) {
    line = trim(line);
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
    return trim(line.substr(1, line.size() - 2));
}

// Key and value of a "key=value" line.
std::optional<std::pair<std::string_view, std::string_view>> keyValue(std::string_view line) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || trim(line).starts_with(';')) return std::nullopt;
    return std::pair{trim(line.substr(0, eq)), trim(line.substr(eq + 1))};
}

} // namespace

TIniFile::TIniFile(std::string path) : path_(std::move(path)) {
    std::ifstream in(path_, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines_.push_back(std::move(line));
    }
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
    bool inSection = false;
    for (const auto& line : lines_) {
        if (const auto name = sectionName(line)) {
            inSection = EqualsIgnoreAsciiCase(*name, section);
        } else if (inSection) {
            const auto kv = keyValue(line);
            if (kv && EqualsIgnoreAsciiCase(kv->first, key)) return std::string(kv->second);
        }
    }
    return std::string(defaultValue);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    std::string newLine = std::string(key) + "=" + std::string(value);
    bool inSection = false;
    std::optional<size_t> sectionEnd;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (const auto name = sectionName(lines_[i])) {
            if (inSection) break;
            inSection = EqualsIgnoreAsciiCase(*name, section);
            if (inSection) sectionEnd = i + 1;
        } else if (inSection) {
            const auto kv = keyValue(lines_[i]);
            if (kv && EqualsIgnoreAsciiCase(kv->first, key)) {
                lines_[i] = std::move(newLine);
                save();
                return;
            }
            if (!trim(lines_[i]).empty()) sectionEnd = i + 1;
        }
    }
    if (sectionEnd) {
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*sectionEnd),
                      std::move(newLine));
    } else {
        if (!lines_.empty() && !trim(lines_.back()).empty()) lines_.emplace_back();
        lines_.push_back("[" + std::string(section) + "]");
        lines_.push_back(std::move(newLine));
    }
    save();
}

void TIniFile::save() const {
    const std::filesystem::path target(path_);
    if (target.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
    }
    const std::string temporary = path_ + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (const auto& line : lines_)
            out << line << "\r\n";
        out.flush();
        if (!out) throw std::runtime_error("Cannot write settings file " + path_);
    }
    std::error_code ec;
    std::filesystem::rename(temporary, target, ec);
    if (ec) throw std::runtime_error("Cannot write settings file " + path_ + ": " + ec.message());
}

} // namespace duskmap
