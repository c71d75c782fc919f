// SPDX-License-Identifier: MIT
// The command line's progress line on a terminal: the percentage, then the steps after the
// reading by name, in English and German.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace duskmap {
namespace {

// Runs the program with stdout and stderr on a new terminal; everything it wrote there.
std::string runOnTerminal(const std::vector<std::string>& args, const std::string& lang,
                          const std::string& config) {
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) return "forkpty failed";
    if (pid == 0) {
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("DISPLAY", "", 1);
        ::setenv("LANG", lang.c_str(), 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::unsetenv("LANGUAGE");
        std::vector<char*> argv{const_cast<char*>(DUSKMAP_BINARY)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(DUSKMAP_BINARY, argv.data());
        ::_exit(127);
    }
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break; // EIO once the program and its terminal are gone
        }
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += "\n[exit status " + std::to_string(status) + "]";
    return out;
}

struct TCase {
    const char* lang;
    const char* scanning;
    const char* sorting;
    const char* adding;
};

TEST(HeadlessProgress, TheStepsAfterTheReadingAreNamedOnATerminal) {
    test::TempDir dir;
    for (int f = 0; f < 30; ++f) {
        for (int i = 0; i < 30; ++i)
            test::WriteFile(dir / "data" / ("d" + std::to_string(f)) / std::to_string(i), "x");
    }
    for (const TCase& c :
         {TCase{"C.UTF-8", "Scanning:", "Sorting the entries...", "Adding up the folders..."},
          TCase{"de_DE.UTF-8", "Scanvorgang:", "Sortiere die Einträge...",
                "Summiere die Ordner..."}}) {
        SCOPED_TRACE(c.lang);
        const std::string out =
            runOnTerminal({"--export=" + (dir / "files.csv").string(), (dir / "data").string()},
                          c.lang, dir.str());
        SCOPED_TRACE(out);
        EXPECT_EQ(out.find("[exit status"), std::string::npos);
        const size_t hundred = out.find(std::string(c.scanning) + " 100%");
        const size_t sorting = out.find(c.sorting);
        const size_t adding = out.find(c.adding);
        ASSERT_NE(hundred, std::string::npos);
        ASSERT_NE(sorting, std::string::npos);
        ASSERT_NE(adding, std::string::npos);
        EXPECT_LT(hundred, sorting); // the reading is done before its next step is named
        EXPECT_LT(sorting, adding);
        EXPECT_EQ(out.find(std::string(c.scanning) + " 100%", hundred + 1), std::string::npos);
    }
}

} // namespace
} // namespace duskmap
