#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace duskmap {

// An INI file read whole when opened; every write is saved at once. Section and key names
// compare without regard to ASCII case; lines the reader does not understand are kept as they
// are. Throws std::runtime_error when a write cannot be saved.
class TIniFile {
  public:
    explicit TIniFile(std::string path);

    const std::string& Path() const { return path_; }
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

  private:
    void save() const;

    std::string path_;
    std::vector<std::string> lines_;
};

} // namespace duskmap
