// SPDX-License-Identifier: MIT
// Cleanup commands: placeholders reach the program as exactly the item's path, name and folder,
// whatever the name holds, with and without a shell; the settings keep the commands.
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "settings/cleanup_commands.h"
#include "settings/ini_file.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

// Runs arguments in folder as the window does (no shell of ours) and returns what the
// recorder wrote: its working folder, then each argument, NUL-terminated.
std::vector<std::string> runRecorded(const std::vector<std::string>& arguments,
                                     const std::string& folder, const fs::path& out) {
    // The child moves into the item's folder before exec; exit codes 126 (chdir failed) and 127
    // (exec failed) are both nonzero, so the check below notices either.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        // The argv pointers refer into arguments, which stays alive in the child until execv;
        // execv does not write through them, hence the const_cast.
        std::vector<char*> argv;
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::setenv("RECORD_TO", out.c_str(), 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // The parent waits for the child, and its exit status must be a normal exit with code 0.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<std::string> seen;
    const std::string text = test::ReadFile(out);
    // The recorder ends every field with NUL, so each find lands on a terminator; for example
    // "/d\0a\0" yields {"/d", "a"}.
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\0', at);
        seen.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return seen;
}

class CleanupCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        // The script prints its working folder and then each argument through printf '%s\0', so
        // blanks, newlines, backslashes and a leading dash reach the output file unchanged.
        recorder = dir / "bin" / "record";
        test::WriteFile(recorder, "#!/bin/sh\n"
                                  "{ printf '%s\\0' \"$(pwd)\"; for a; do printf '%s\\0' "
                                  "\"$a\"; done; } > \"$RECORD_TO\"\n");
        // The owner gets execute permission, so execv can run the script directly.
        fs::permissions(recorder, fs::perms::owner_all);
        fs::create_directories(dir / "items");
    }
    test::TempDir dir;
    fs::path recorder;
};

TEST_F(CleanupCommand, PlaceholdersAreExactlyTheItemWithAndWithoutAShell) {
    // The names probe word splitting, quoting, variable expansion, command substitution,
    // option-like names, globs, backslashes and percent signs.
    const std::string names[] = {"with blanks  here",
                                 "it's \"quoted\"",
                                 "$HOME and ${PATH}",
                                 "`touch pwned1`",
                                 "$(touch pwned2)",
                                 "new\nline",
                                 "-rf",
                                 "semi;colon & | > x",
                                 "*",
                                 "back\\slash",
                                 "100%n"};
    // Both modes must hand the recorder the same arguments for every name.
    for (const bool shell : {false, true}) {
        for (const std::string& name : names) {
            SCOPED_TRACE((shell ? "shell: " : "no shell: ") + name);
            const fs::path item = dir / "items" / name;
            test::WriteFile(item, "x");
            TCleanupCommand command;
            command.shell = shell;
            // Worked example for the name "*": the recorder sees the path, "*", the folder, "100%"
            // and "x*y"; %% becomes a single %, and %n may sit inside a word.
            command.commandLine = "'" + recorder.string() + "' %p %n %d 100%% x%ny";
            std::string error;
            // Splits the path into its folder and its name.
            const TCleanupItem what = CleanupItemOf(item.string());
            const auto arguments = CleanupArguments(command, what, error);
            ASSERT_TRUE(error.empty()) << error;
            // A name that begins with '-' is passed as "./-rf", also inside a word, so the
            // expected last argument becomes "x./-rfy".
            const std::string shown = name.starts_with('-') ? "./" + name : name;
            // The first recorded entry is the working folder, which shows the command ran in the
            // item's folder.
            const std::vector<std::string> expected = {
                (dir / "items").string(), item.string(), shown,
                (dir / "items").string(), "100%",        "x" + shown + "y"};
            EXPECT_EQ(runRecorded(arguments, what.folder, dir / "out"), expected);
            // The name given as "./-rf" is the item itself in the folder the command runs in.
            EXPECT_TRUE(fs::exists(dir / "items" / shown));
            // The item is removed so each pass starts without it; the output file is overwritten
            // by the next run.
            fs::remove(item);
        }
    }
    // These files would exist only if the backquote or $() name had been run by a shell.
    EXPECT_FALSE(fs::exists(dir / "items" / "pwned1"));
    EXPECT_FALSE(fs::exists(dir / "items" / "pwned2"));
}

TEST_F(CleanupCommand, LinesThatCannotBeReadAreRefused) {
    const TCleanupItem item = CleanupItemOf("/tmp/x");
    // Unclosed quotes, blank lines, an unknown placeholder and a lone trailing % are refused; %%
    // and a backslash-escaped blank are accepted.
    const std::pair<std::string, bool> cases[] = {
        {"rm 'unclosed", false}, {"rm \"unclosed", false}, {"", false},       {"   ", false},
        {"echo %q", false},      {"echo 50%", false},      {"echo %%", true}, {"a\\ b %n", true},
    };
    for (const auto& [line, ok] : cases) {
        TCleanupCommand command;
        command.commandLine = line;
        std::string error;
        // A refused line yields no arguments and an error text, and an accepted line yields
        // arguments with the error left empty.
        EXPECT_EQ(!CleanupArguments(command, item, error).empty(), ok) << line;
        EXPECT_EQ(error.empty(), ok) << line;
    }
    TCleanupCommand words;
    // Outside quotes a backslash escapes the next character; inside double quotes \" is a quote;
    // inside single quotes a backslash stays as typed. %d of /tmp/x gives /tmp.
    words.commandLine = "a\\ b \"c \\\" d\" 'e \\ f' %d";
    std::string error;
    EXPECT_EQ(CleanupArguments(words, item, error),
              (std::vector<std::string>{"a b", "c \" d", "e \\ f", "/tmp"}));
    // The folder of an item at the root is "/", not an empty string.
    EXPECT_EQ(CleanupItemOf("/top").folder, "/");
    TCleanupCommand shell;
    shell.shell = true;
    shell.commandLine = "echo %n";
    // In shell mode the line goes to /bin/sh -c with %n single-quoted; an embedded quote closes
    // the quoting, is escaped, and reopens it, so it's becomes 'it'\''s'.
    EXPECT_EQ(CleanupArguments(shell, CleanupItemOf("/x/it's"), error),
              (std::vector<std::string>{"/bin/sh", "-c", "echo 'it'\\''s'"}));
}

TEST_F(CleanupCommand, StoredInTheSettingsFileWithTheExamplesOffAtFirst) {
    const std::string path = (dir / "settings.ini").string();
    {
        TIniFile ini(path, true);
        // A settings file with no commands yet gives three examples, all of them disabled.
        const auto examples = ReadCleanupCommands(ini);
        ASSERT_EQ(examples.size(), 3u);
        for (const TCleanupCommand& c : examples)
            EXPECT_FALSE(c.enabled) << c.title;
        auto commands = examples;
        commands[0].enabled = true;
        // The user's own command is appended after the examples, so it reads back at index 3.
        commands.push_back({"Mine", "rm -i -- %n", TCleanupCommand::TItems::Files, true, false,
                            false, true, TCleanupCommand::TRefresh::Parent});
        WriteCleanupCommands(ini, commands);
    }
    TIniFile again(path, true);
    const auto read = ReadCleanupCommands(again);
    ASSERT_EQ(read.size(), 4u);
    EXPECT_TRUE(read[0].enabled);
    EXPECT_EQ(read[3].commandLine, "rm -i -- %n");
    EXPECT_EQ(read[3].refresh, TCleanupCommand::TRefresh::Parent);
    EXPECT_EQ(read[3].items, TCleanupCommand::TItems::Files);
    // Once this empty list is written, reading again finds no commands rather than seeding the
    // three examples anew.
    WriteCleanupCommands(again, {});
    EXPECT_TRUE(ReadCleanupCommands(TIniFile(path, true)).empty()); // none is not the examples
}

} // namespace
} // namespace duskmap
