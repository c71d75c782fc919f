#include "platform/desktop_integration.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "settings/translation.h"

extern char** environ;

namespace duskmap {

namespace {

namespace fs = std::filesystem;

// Every file we write carries this line, and only such files are removed.
constexpr std::string_view kMark = "X-Duskmap-Integration=1";
constexpr std::string_view kXmlMark = "<!-- X-Duskmap-Integration=1 -->";
constexpr const char* kMimeType = "application/x-duskmap-mft";

struct TFile {
    const char* path;
    bool executable;
};
constexpr TFile kFiles[] = {
    {"applications/duskmap.desktop", false},     {"mime/packages/duskmap-mft.xml", false},
    {"nautilus/scripts/Duskmap", true},          {"kio/servicemenus/duskmap.desktop", true},
    {"nemo/actions/duskmap.nemo_action", false},
};

std::string shellQuoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string contents(std::string_view file, const std::string& program) {
    const std::string exec = DesktopExecArgument(program);
    if (file == "applications/duskmap.desktop") {
        return "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Duskmap\n"
               "GenericName=Disk Space Analyser\n"
               "GenericName[de]=Speicherplatz-Analyse\n"
               "Comment=See which folders and files take the space on a drive\n"
               "Comment[de]=Zeigt, welche Ordner und Dateien den Platz auf einem Laufwerk "
               "belegen\n"
               "Exec=" +
               exec +
               " %f\n"
               "Icon=drive-harddisk\n"
               "Terminal=false\n"
               "Categories=System;Filesystem;\n"
               "MimeType=inode/directory;" +
               kMimeType +
               ";\n"
               "Keywords=disk;space;usage;treemap;MFT;NTFS;\n" +
               std::string(kMark) + "\n";
    }
    if (file == "mime/packages/duskmap-mft.xml") {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + std::string(kXmlMark) +
               "\n"
               "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
               "  <mime-type type=\"" +
               kMimeType +
               "\">\n"
               "    <comment>Duskmap MFT</comment>\n"
               "    <comment xml:lang=\"de\">Duskmap-MFT-Abbild</comment>\n"
               "    <glob pattern=\"*.mft\"/>\n"
               "  </mime-type>\n"
               "</mime-info>\n";
    }
    if (file == "nautilus/scripts/Duskmap") {
        // Nautilus hands the selection over in an environment variable, one path a line;
        // without a selection the open folder is the source.
        return "#!/bin/sh\n"
               "# " +
               std::string(kMark) +
               "\n"
               "first=$(printf '%s\\n' \"$NAUTILUS_SCRIPT_SELECTED_FILE_PATHS\" | head -n 1)\n"
               "[ -n \"$first\" ] || first=$(pwd)\n"
               "exec " +
               shellQuoted(program) + " \"$first\"\n";
    }
    if (file == "kio/servicemenus/duskmap.desktop") {
        return "[Desktop Entry]\n"
               "Type=Service\n"
               "MimeType=inode/directory;" +
               std::string(kMimeType) +
               ";\n"
               "Actions=duskmap;\n" +
               std::string(kMark) +
               "\n\n"
               "[Desktop Action duskmap]\n"
               "Name=Duskmap\n"
               "Icon=drive-harddisk\n"
               "Exec=" +
               exec + " %f\n";
    }
    // Nemo: folders, the folder's background, and dump files.
    return "[Nemo Action]\n"
           "Name=Duskmap\n"
           "Comment=Show where the space goes\n"
           "Exec=" +
           exec +
           " %F\n"
           "Icon-Name=drive-harddisk\n"
           "Selection=s\n"
           "Extensions=dir;mft;\n" +
           std::string(kMark) + "\n";
}

bool ours(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(kMark) != std::string::npos) return true;
    }
    return false;
}

// Runs a cache tool when it is installed; its outcome does not matter to us.
void runTool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

void refreshCaches(const std::string& dataHome) {
    std::error_code ec;
    if (fs::is_directory(dataHome + "/mime/packages", ec))
        runTool({"update-mime-database", dataHome + "/mime"});
    if (fs::is_directory(dataHome + "/applications", ec))
        runTool({"update-desktop-database", dataHome + "/applications"});
}

} // namespace

std::string UserDataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw ? pw->pw_dir : "/";
    }
    return std::string(home) + "/.local/share";
}

std::vector<std::string> DesktopIntegrationFiles() {
    std::vector<std::string> files;
    for (const TFile& f : kFiles)
        files.emplace_back(f.path);
    return files;
}

std::string DesktopExecArgument(std::string_view program) {
    // Inside double quotes, ", `, $ and \ take a backslash; a string value then doubles every
    // backslash once more.
    std::string quoted = "\"";
    for (const char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (const char c : quoted) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

bool UpdateDesktopIntegration(const TDesktopIntegration& where, bool registerIt,
                              std::string* error) {
    bool ok = true;
    const auto fail = [&](const fs::path& file, const std::string& what) {
        if (ok && error) *error = file.string() + ": " + what;
        ok = false;
    };
    for (const TFile& f : kFiles) {
        const fs::path file = fs::path(where.dataHome) / f.path;
        std::error_code ec;
        if (!registerIt) {
            if (fs::exists(fs::symlink_status(file, ec)) && ours(file) && !fs::remove(file, ec))
                fail(file, ec.message());
            continue;
        }
        // A file of the same name that is not ours is left alone.
        if (fs::exists(fs::symlink_status(file, ec)) && !ours(file)) continue;
        fs::create_directories(file.parent_path(), ec);
        const fs::path temporary = file.string() + ".duskmap-new";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << contents(f.path, where.program);
            if (!out.flush()) {
                fail(file, Translate("cannot be written"));
                fs::remove(temporary, ec);
                continue;
            }
        }
        fs::permissions(temporary,
                        f.executable
                            ? fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec
                            : fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read,
                        ec);
        fs::rename(temporary, file, ec);
        if (ec) {
            fail(file, ec.message());
            fs::remove(temporary, ec);
        }
    }
    refreshCaches(where.dataHome);
    return ok;
}

} // namespace duskmap
