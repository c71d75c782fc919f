// SPDX-License-Identifier: MIT
#include "platform/desktop_integration.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <set>
#include <span>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/translation.h"
#include "platform/desktop_entry.h"
#include "settings/ini_file.h"

// Passed to posix_spawnp so that the cache tools run with this process's environment.
extern char** environ;

namespace duskmap {

namespace {

namespace fs = std::filesystem;

// Every file we write carries this line, and only such files are removed.
constexpr std::string_view kMark = "X-Duskmap-Integration=1";
// What writing the file made, relative to the data folder ("." is the data folder itself).
constexpr std::string_view kMadeKey = "X-Duskmap-Made=";
// This type is defined by the MIME package file, and the entry and the service menu both list it.
constexpr const char* kMimeType = "application/x-duskmap-mft";
// kEntry's name as it appears in mimeinfo.cache; onlyOursInCache compares each listed id against
// it.
constexpr const char* kEntryId = "org.duskmap.Duskmap-user.desktop";
// What a package installs (data/ in the sources).
constexpr const char* kPackagedEntryId = "io.github.duskmap.Duskmap.desktop";
constexpr const char* kPackagedIconName = "io.github.duskmap.Duskmap";
constexpr const char* kPackagedIcon = "io.github.duskmap.Duskmap.svg";
// These paths are relative to the data folder and are generated by the cache tools. They can
// appear as tokens in the X-Duskmap-Made note.
constexpr const char* kMimeCache = "mime/mime.cache";
constexpr const char* kMimeMediaFolder = "mime/application";
constexpr const char* kApplicationsCache = "applications/mimeinfo.cache";

// Which cache tool must run again after the file is written or removed.
enum class TCache { None, Mime, Applications };

struct TFile {
    // The path is relative to the data folder, and its folders are created as needed by
    // makeFolders.
    const char* path;
    // The mode is compared with the file on disk, so a changed mode alone causes a rewrite.
    mode_t mode;
    TCache cache;
};
constexpr TFile kEntry = {"applications/org.duskmap.Duskmap-user.desktop", 0644,
                          TCache::Applications};
// These are all the files a registration writes. Each is written or removed on its own, so one
// failure does not stop the others.
constexpr TFile kFiles[] = {
    kEntry,
    {"mime/packages/duskmap-mft.xml", 0644, TCache::Mime},
    {"nautilus/scripts/Duskmap", 0755, TCache::None},
    {"kio/servicemenus/duskmap.desktop", 0755, TCache::None},
    {"nemo/actions/duskmap.nemo_action", 0644, TCache::None},
};
// Written by earlier versions; removed when ours.
constexpr TFile kFormerFiles[] = {{"applications/duskmap.desktop", 0644, TCache::Applications}};

// What update-mime-database generates beside the packages folder.
constexpr const char* kMimeGenerated[] = {"XMLnamespaces",
                                          "aliases",
                                          "generic-icons",
                                          "globs",
                                          "globs2",
                                          "icons",
                                          "magic",
                                          "mime.cache",
                                          "subclasses",
                                          "treemagic",
                                          "types",
                                          "version",
                                          "application/x-duskmap-mft.xml"};

// Tokens come in set order, each followed by a semicolon. For example, {".", "nemo"} gives
// X-Duskmap-Made=.;nemo;.
std::string madeLine(const std::set<std::string>& made) {
    std::string line(kMadeKey);
    for (const std::string& token : made)
        line += token + ";";
    return line;
}

// How the entry shows: hidden from the menu when a packaged Duskmap is listed there already,
// with the packaged icon when one is installed.
struct TEntryLook {
    // When true, the entry gets NoDisplay=true, so it is left out of menus but still offered for
    // its MIME type.
    bool hidden = false;
    std::string icon = "drive-harddisk";
};

// The note of what was made is part of the text, so a change in the made set also changes the text
// and triggers a rewrite.
std::string contents(const TFile& file, const std::string& program,
                     const std::set<std::string>& made, const TEntryLook& look) {
    const std::string exec = DesktopExecArgument(program);
    const std::string record = std::string(kMark) + "\n" + madeLine(made) + "\n";
    const std::string_view path = file.path;
    if (path == kEntry.path) {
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
               "Icon=" +
               look.icon + "\n" + (look.hidden ? "NoDisplay=true\n" : "") +
               "Terminal=false\n"
               "Categories=System;Filesystem;\n"
               "MimeType=" +
               kMimeType +
               ";\n"
               "Keywords=disk;space;usage;treemap;MFT;NTFS;\n" +
               record;
    }
    // The mark and the note sit in XML comments, where inspect and madeBy still find them as plain
    // text. The space before "-->" ends the note for madeBy.
    if (path == "mime/packages/duskmap-mft.xml") {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!-- " +
               std::string(kMark) + " -->\n<!-- " + madeLine(made) +
               " -->\n"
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
    // This is a shell script rather than a desktop entry, so the program is quoted for sh instead
    // of with Exec escapes.
    if (path == "nautilus/scripts/Duskmap") {
        // Nautilus hands the selection over in an environment variable, one path a line;
        // without a selection the open folder is the source.
        return "#!/bin/sh\n"
               "# " +
               std::string(kMark) + "\n# " + madeLine(made) +
               "\n"
               "first=$(printf '%s\\n' \"$NAUTILUS_SCRIPT_SELECTED_FILE_PATHS\" | head -n 1)\n"
               "[ -n \"$first\" ] || first=$(pwd)\n"
               "exec " +
               ShellQuoted(program) + " \"$first\"\n";
    }
    // The mark and note go in the [Desktop Entry] group, ahead of the action group that holds
    // Exec.
    if (path == "kio/servicemenus/duskmap.desktop") {
        return "[Desktop Entry]\n"
               "Type=Service\n"
               "MimeType=inode/directory;" +
               std::string(kMimeType) +
               ";\n"
               "Actions=duskmap;\n" +
               record +
               "\n"
               "[Desktop Action duskmap]\n"
               "Name=Duskmap\n"
               "Icon=" +
               look.icon +
               "\n"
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
           "Icon-Name=" +
           look.icon +
           "\n"
           "Selection=s\n"
           "Extensions=dir;mft;\n" +
           record;
}

// A file of the integration as found on disk: ours only when it is a regular file (never
// through a link) with the mark.
struct TFound {
    bool ours = false;
    std::string text;
    mode_t mode = 0;
};

TFound inspect(const fs::path& file) {
    TFound found;
    // With O_NOFOLLOW a symbolic link fails to open, so it is never taken as ours. O_NONBLOCK
    // stops a FIFO at the path from blocking the open.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return found;
    struct stat st {};
    // Only regular files under 256 KiB are read; anything else is returned with empty text.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 256 * 1024) {
        found.mode = st.st_mode & 07777;
        char buffer[16384];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            found.text.append(buffer, static_cast<size_t>(n));
        // n == 0 means the end was reached without a read error. A failed read leaves the file not
        // ours, even if the mark was already read.
        found.ours = n == 0 && found.text.find(kMark) != std::string::npos;
    }
    ::close(fd);
    return found;
}

// The folders of file and the caches it may note, relative to the data folder.
std::set<std::string> notable(const TFile& file) {
    // For example, nemo/actions/duskmap.nemo_action gives {".", "nemo", "nemo/actions"}. A Mime
    // file also adds mime/mime.cache and mime/application.
    std::set<std::string> tokens = {"."};
    const std::string_view path = file.path;
    for (size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1))
        tokens.emplace(path.substr(0, slash));
    if (file.cache == TCache::Mime) tokens.insert({kMimeCache, kMimeMediaFolder});
    if (file.cache == TCache::Applications) tokens.insert(kApplicationsCache);
    return tokens;
}

// The note of a file we wrote; tokens it could not have written are ignored.
std::set<std::string> madeBy(const TFile& file, std::string_view text) {
    std::set<std::string> made;
    const size_t at = text.find(kMadeKey);
    if (at == std::string_view::npos) return made;
    std::string_view rest = text.substr(at + kMadeKey.size());
    // The note ends at the end of its line or at a space. The space is what cuts off the " -->"
    // after the note in the XML file.
    rest = rest.substr(0, rest.find_first_of("\n "));
    const std::set<std::string> allowed = notable(file);
    while (!rest.empty()) {
        const size_t semicolon = rest.find(';');
        const std::string token(rest.substr(0, semicolon));
        // Only tokens that notable() allows for this file are kept, so an edited note cannot put
        // other paths up for removal.
        if (allowed.count(token)) made.insert(token);
        rest =
            semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    }
    return made;
}

std::string failure(const char* format, const fs::path& path, int error) {
    return Formatted(Translate(format), path.c_str(), std::strerror(error));
}

// The folders of $PATH, where a bare program name is looked up.
std::vector<std::string> searchPath() {
    const char* path = std::getenv("PATH");
    std::string_view list = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> dirs;
    while (!list.empty()) {
        const size_t colon = list.find(':');
        // A colon at the start of the remaining list marks an empty entry, and empty entries are
        // skipped.
        if (colon != 0) dirs.emplace_back(list.substr(0, colon));
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    return dirs;
}

bool toolInstalled(const char* name) {
    for (const std::string& dir : searchPath()) {
        // A name counts as installed when some PATH folder holds a file of that name the process
        // may execute.
        if (::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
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
    // The tool's output and errors go to /dev/null, while its input is inherited.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp looks the tool up in PATH. A failed spawn is ignored, and waitpid is called
    // again when a signal interrupts it.
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

// The folders of file below the data folder, made where missing; the ones made are noted.
bool makeFolders(const fs::path& dataHome, const TFile& file, std::set<std::string>& made,
                 std::vector<std::string>& problems) {
    std::error_code ec;
    // A missing data folder has its parents created first, then the folder itself with mkdir. Only
    // that last level is noted as "."; parents made on the way are not noted.
    if (!fs::exists(dataHome, ec)) {
        fs::create_directories(dataHome.parent_path(), ec);
        if (::mkdir(dataHome.c_str(), 0755) == 0) made.insert(".");
    }
    const std::string_view path = file.path;
    for (size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder(path.substr(0, slash));
        // Only a folder this call created is noted. EEXIST means it was already there, and any
        // other error stops work on this file.
        if (::mkdir((dataHome / folder).c_str(), 0755) == 0) {
            made.insert(folder);
        } else if (errno != EEXIST) {
            problems.push_back(failure(N_("cannot write %s: %s"), dataHome / folder, errno));
            return false;
        }
    }
    return true;
}

// Writes beside the file under a fresh name (never an existing file or link), then renames.
bool writeFile(const fs::path& file, const std::string& text, mode_t mode,
               std::vector<std::string>& problems) {
    // For example, applications/x.desktop is first written as applications/.x.desktop.XXXXXX.
    // mkostemp fills in the X's and creates the file exclusively, with mode 0600.
    std::string temporary =
        (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        problems.push_back(failure(N_("cannot write %s: %s"), file, errno));
        return false;
    }
    // The mode is set before any text is written, so the file carries its final mode as soon as it
    // is renamed.
    bool ok = ::fchmod(fd, mode) == 0;
    for (size_t written = 0; ok && written < text.size();) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) written += static_cast<size_t>(n);
    }
    // A write that returns 0 leaves errno possibly 0; that case is reported as ENOSPC.
    int error = ok ? 0 : (errno ? errno : ENOSPC);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // rename replaces the old file in one step, so readers see either the old text or the new text
    // in full.
    if (ok && ::rename(temporary.c_str(), file.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        problems.push_back(failure(N_("cannot write %s: %s"), file, error));
    }
    return ok;
}

void removeIfPresent(const fs::path& file, std::vector<std::string>& problems) {
    // A file that is already absent is not a problem.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        problems.push_back(failure(N_("cannot remove %s: %s"), file, errno));
}

// Any .xml file left in mime/packages means another package still needs the generated database.
bool holdsPackages(const fs::path& packages) {
    std::error_code ec;
    for (fs::directory_iterator it(packages, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".xml") return true;
    }
    return false;
}

// The application cache names no desktop entry but ours.
bool onlyOursInCache(const fs::path& cache) {
    const TFound found = inspect(cache);
    std::string_view text = found.text;
    // Every key=value line is checked, and the value is read as semicolon-separated ids. A missing
    // or unreadable cache has empty text and so counts as holding only ours.
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view ids = line.substr(equals + 1);
        while (!ids.empty()) {
            const size_t semicolon = ids.find(';');
            const std::string_view id = ids.substr(0, semicolon);
            // duskmap.desktop is the file name in kFormerFiles, so it counts as ours too.
            if (!id.empty() && id != kEntryId && id != "duskmap.desktop") return false;
            ids = semicolon == std::string_view::npos ? std::string_view()
                                                      : ids.substr(semicolon + 1);
        }
    }
    return true;
}

// Removes the files of ours among files, then what writing them made.
void removeFiles(const fs::path& dataHome, std::span<const TFile> files,
                 std::vector<std::string>& problems) {
    std::set<std::string> made;
    bool mimeChanged = false, applicationsChanged = false;
    for (const TFile& file : files) {
        const fs::path path = dataHome / file.path;
        const TFound found = inspect(path);
        // A file that is missing, a link, or unmarked is skipped, and its note is never used.
        if (!found.ours) continue;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            problems.push_back(failure(N_("cannot remove %s: %s"), path, errno));
            continue;
        }
        made.merge(madeBy(file, found.text));
        mimeChanged |= file.cache == TCache::Mime;
        applicationsChanged |= file.cache == TCache::Applications;
    }
    std::error_code ec;
    if (mimeChanged) {
        // Generated from our package alone: taken away with it. Otherwise generated anew.
        if (made.count(kMimeCache) && !holdsPackages(dataHome / "mime/packages")) {
            for (const char* generated : kMimeGenerated)
                removeIfPresent(dataHome / "mime" / generated, problems);
        } else if (fs::is_directory(dataHome / "mime/packages", ec)) {
            runTool({"update-mime-database", (dataHome / "mime").string()});
        }
    }
    if (applicationsChanged) {
        // The tool runs first. The cache is then deleted only if we created it and it lists no
        // entries but ours.
        if (fs::is_directory(dataHome / "applications", ec))
            runTool({"update-desktop-database", (dataHome / "applications").string()});
        if (made.count(kApplicationsCache) && onlyOursInCache(dataHome / kApplicationsCache))
            removeIfPresent(dataHome / kApplicationsCache, problems);
    }
    // Deepest first; a folder that holds anything now is no longer ours alone and stays.
    std::vector<std::string> folders;
    for (const std::string& token : made) {
        if (token != kMimeCache && token != kApplicationsCache) folders.push_back(token);
    }
    // Deeper folders sort first, so a child is removed before its parent. For example,
    // nemo/actions (depth 1) goes before nemo (depth 0), and "." (depth -1) goes last.
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        const auto depth = [](const std::string& t) {
            return t == "." ? -1 : static_cast<int>(std::count(t.begin(), t.end(), '/'));
        };
        return depth(a) > depth(b);
    });
    for (const std::string& folder : folders) {
        const fs::path path = folder == "." ? dataHome : dataHome / folder;
        // rmdir removes only empty folders. ENOTEMPTY or EEXIST means the folder now holds
        // something else, so it stays without being reported.
        if (::rmdir(path.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST)
            problems.push_back(failure(N_("cannot remove %s: %s"), path, errno));
    }
}

// A desktop entry of the system starts program: its Exec names the same file, directly or
// through PATH.
bool systemEntryStarts(const std::vector<std::string>& dataDirs, const fs::path& dataHome,
                       const std::string& program) {
    struct stat ours {};
    // The comparison is by device and inode, so another path to the same file, through a link,
    // also counts.
    if (program.empty() || ::stat(program.c_str(), &ours) != 0) return false;
    const auto same = [&ours](const std::string& candidate) {
        struct stat st {};
        return ::stat(candidate.c_str(), &st) == 0 && st.st_dev == ours.st_dev &&
               st.st_ino == ours.st_ino;
    };
    const std::vector<std::string> searched = searchPath();
    std::error_code ec;
    for (const std::string& dir : dataDirs) {
        // The user's own data folder is skipped; that is where our entry lives.
        if (fs::equivalent(dir, dataHome, ec)) continue;
        for (fs::directory_iterator it(fs::path(dir) / "applications", ec), end; !ec && it != end;
             it.increment(ec)) {
            if (it->path().extension() != ".desktop") continue;
            std::ifstream in(it->path(), std::ios::binary);
            // Only the first 64 KiB of each entry is read. A newline is put in front so that a
            // first line starting Exec= also matches "\nExec=".
            std::string text(64 * 1024, '\0');
            in.read(text.data(), static_cast<std::streamsize>(text.size()));
            text.resize(static_cast<size_t>(in.gcount()));
            text.insert(0, "\n");
            const size_t at = text.find("\nExec=");
            // Hidden=true anywhere in the file rules it out. Otherwise the first Exec= line is
            // used, whatever group it is in.
            if (at == std::string::npos || text.find("\nHidden=true") != std::string::npos)
                continue;
            const size_t from = at + 6;
            const std::string word = DesktopExecProgram(
                std::string_view(text).substr(from, text.find('\n', from) - from));
            if (word.empty()) continue;
            // A word containing a slash is treated as a path. A bare name is looked up in every
            // PATH folder in turn.
            if (word.find('/') != std::string::npos) {
                if (same(word)) return true;
                continue;
            }
            for (const std::string& bin : searched) {
                if (same(bin + "/" + word)) return true;
            }
        }
    }
    return false;
}

// The packaged entry (share/applications/ID.desktop) and icon of a data folder other than the
// user's: the application menu lists that entry, so ours only serves "Open With".
TEntryLook entryLook(const std::vector<std::string>& dataDirs, const fs::path& dataHome) {
    TEntryLook look;
    std::error_code ec;
    for (const std::string& dir : dataDirs) {
        if (fs::equivalent(dir, dataHome, ec)) continue;
        const TFound entry = inspect(fs::path(dir) / "applications" / kPackagedEntryId);
        // Any system folder whose packaged entry is non-empty and not Hidden hides ours. Any
        // folder holding the packaged icon switches the icon.
        if (!entry.text.empty() && ("\n" + entry.text).find("\nHidden=true") == std::string::npos)
            look.hidden = true;
        if (fs::exists(fs::path(dir) / "icons/hicolor/scalable/apps" / kPackagedIcon, ec))
            look.icon = kPackagedIconName;
    }
    return look;
}

bool finish(std::vector<std::string>& problems, std::string* error) {
    // Problems are joined into *error, one per line. The result is true only when there are none.
    if (problems.empty()) return true;
    if (error) {
        error->clear();
        for (const std::string& line : problems)
            *error += (error->empty() ? "" : "\n") + line;
    }
    return false;
}

} // namespace

std::string UserDataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // XDG_DATA_HOME is used only when it is absolute. Otherwise HOME is used, then the password
    // database entry, and finally "/".
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw ? pw->pw_dir : "/";
    }
    return std::string(home) + "/.local/share";
}

std::vector<std::string> SystemDataDirs() {
    std::vector<std::string> dirs;
    const char* xdg = std::getenv("XDG_DATA_DIRS");
    std::string_view list = xdg && *xdg ? xdg : "/usr/local/share:/usr/share";
    while (!list.empty()) {
        const size_t colon = list.find(':');
        const std::string_view dir = list.substr(0, colon);
        // Relative entries are dropped. An unset or empty variable falls back to the two default
        // folders.
        if (dir.starts_with('/')) dirs.emplace_back(dir);
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    return dirs;
}

std::vector<std::string> DesktopIntegrationFiles() {
    std::vector<std::string> files;
    for (const TFile& f : kFiles)
        files.emplace_back(f.path);
    return files;
}

bool UpdateDesktopIntegration(const TDesktopIntegration& where, bool registerIt,
                              std::string* error) {
    const fs::path dataHome(where.dataHome);
    std::vector<std::string> problems;
    if (!registerIt) {
        // Each removal deletes only files that carry our mark.
        removeFiles(dataHome, kFiles, problems);
        removeFiles(dataHome, kFormerFiles, problems);
        return finish(problems, error);
    }
    // This is checked before anything is written, so an unwritable path leaves every file as it
    // is.
    if (where.program.empty() || DesktopExecArgument(where.program).empty()) {
        problems.push_back(Formatted(Translate("the program's path %s cannot be written in a "
                                               "desktop entry"),
                                     where.program.c_str()));
        return finish(problems, error);
    }
    removeFiles(dataHome, kFormerFiles, problems);
    // When a system entry already starts this same program, our own entry is removed and not
    // written, while the other files still are.
    const bool packaged = systemEntryStarts(where.systemDataDirs, dataHome, where.program);
    if (packaged) removeFiles(dataHome, std::span(&kEntry, 1), problems);

    const TEntryLook look = entryLook(where.systemDataDirs, dataHome);
    bool mimeChanged = false, applicationsChanged = false;
    std::error_code ec;
    for (const TFile& file : kFiles) {
        if (packaged && std::string_view(file.path) == kEntry.path) continue;
        const fs::path path = dataHome / file.path;
        const TFound found = inspect(path);
        // A file of the same name that is not ours is left alone.
        if (!found.ours && fs::exists(fs::symlink_status(path, ec))) continue;
        // The old note is carried over, so whatever an earlier write made is still removed on
        // uninstall.
        std::set<std::string> made =
            found.ours ? madeBy(file, found.text) : std::set<std::string>();
        if (!makeFolders(dataHome, file, made, problems)) continue;
        // A cache is noted as ours only when it is missing now and the tool that would create it
        // is installed.
        if (file.cache == TCache::Mime && toolInstalled("update-mime-database")) {
            if (!fs::exists(dataHome / kMimeCache, ec)) made.insert(kMimeCache);
            if (!fs::exists(dataHome / kMimeMediaFolder, ec)) made.insert(kMimeMediaFolder);
        }
        if (file.cache == TCache::Applications && toolInstalled("update-desktop-database") &&
            !fs::exists(dataHome / kApplicationsCache, ec))
            made.insert(kApplicationsCache);
        const std::string text = contents(file, where.program, made, look);
        // Written at every start: unchanged files are not touched, and no cache is rebuilt.
        if (found.ours && found.text == text && found.mode == file.mode) continue;
        // A failed write does not set the cache flags, so the tools run only for files that
        // actually changed.
        if (!writeFile(path, text, file.mode, problems)) continue;
        mimeChanged |= file.cache == TCache::Mime;
        applicationsChanged |= file.cache == TCache::Applications;
    }
    // The tools also run when the folder exists but its cache is missing. For applications this
    // happens only when no system entry starts the program.
    if (mimeChanged || (fs::is_directory(dataHome / "mime/packages", ec) &&
                        !fs::exists(dataHome / kMimeCache, ec)))
        runTool({"update-mime-database", (dataHome / "mime").string()});
    if (applicationsChanged || (!packaged && fs::is_directory(dataHome / "applications", ec) &&
                                !fs::exists(dataHome / kApplicationsCache, ec)))
        runTool({"update-desktop-database", (dataHome / "applications").string()});
    return finish(problems, error);
}

bool UninstallDesktopIntegration(const TDesktopIntegration& where, const std::string& settingsFile,
                                 std::string* error) {
    std::vector<std::string> problems;
    if (!settingsFile.empty()) {
        try {
            TIniFile ini(settingsFile);
            // An unreadable or malformed file is not written, so it is not overwritten. That case
            // is reported, and the files are still removed.
            if (ini.State() == TIniFile::TState::Unreadable ||
                ini.State() == TIniFile::TState::Malformed) {
                problems.push_back(Formatted(
                    Translate("the settings file %s cannot be read, so the option was not "
                              "turned off"),
                    settingsFile.c_str()));
            } else {
                ini.WriteString(kIntegrationSection, kIntegrationKey, "FALSE");
            }
        } catch (const std::exception& e) {
            // An exception from the settings file becomes a problem line, and removal runs all the
            // same.
            problems.emplace_back(e.what());
        }
    }
    std::string removal;
    // Any problems from both steps are reported together, one per line.
    if (!UpdateDesktopIntegration(where, false, &removal)) problems.push_back(removal);
    return finish(problems, error);
}

} // namespace duskmap
