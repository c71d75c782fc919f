// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "base/clparameters.h"

namespace duskmap {
namespace {

// One lookup case: the arguments, the switch name asked for, and the value expected when the
// default passed in is "default".
struct ParamCase {
    std::vector<std::string> args;
    std::string name;
    std::string expected;
};

// Only "--" starts a switch here. Names match whole and without regard to case, the value is
// everything after the first "=", and a bare switch reads as "1".
TEST(CommandLine, GetParamValue) {
    const ParamCase cases[] = {
        {{"--EXPORT=/tmp/x.csv"}, "export", "/tmp/x.csv"},         // name case ignored
        {{"--export=a.csv", "--export=b.csv"}, "export", "a.csv"}, // first occurrence wins
        {{"--x=a=b"}, "x", "a=b"},                                 // value keeps later "="
        {{"--filter="}, "filter", ""},                             // empty value
        {{"--exportalldates"}, "exportalldates", "1"},             // no "=" reads as "1"
        {{"--exportx=1"}, "export", "default"},                    // whole name must match
        {{"--=v"}, "", "default"},                                 // empty name never matches
        {{"/export=a.csv"}, "export", "default"},                  // "/" starts a path here
        {{"-export=a.csv"}, "export", "default"},
        {{"--", "--export=a.csv"}, "export", "default"}, // after "--" all is plain
        {{"--debug=1", "src", "--export=a b.csv"}, "export", "a b.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(TCommandLine(c.args).GetParamValue(c.name, "default"), c.expected);
    }
}

// Plain parameters are numbered from 1. A single-dash word and anything after "--" count as plain,
// and index 0 or an index past the end gives an empty string.
TEST(CommandLine, PlainParamsAndSwitchList) {
    const TCommandLine commandLine(
        {"--debug=1", "-setlanguage", "--export=a b.csv", "de", "--", "--odd-folder"});
    EXPECT_EQ(commandLine.GetPlainParam(1), "-setlanguage");
    EXPECT_EQ(commandLine.GetPlainParam(2), "de");
    EXPECT_EQ(commandLine.GetPlainParam(3), "--odd-folder");
    EXPECT_EQ(commandLine.GetPlainParam(4), "");
    EXPECT_EQ(commandLine.GetPlainParam(0), "");
    // The switches are joined in order, each with a leading blank and in double quotes, so a value
    // containing a blank stays in one piece.
    EXPECT_EQ(commandLine.GetSwitchParams(), " \"--debug=1\" \"--export=a b.csv\"");
    // A lone path has no switches, which gives an empty string rather than a single blank.
    EXPECT_EQ(TCommandLine({"/home"}).GetSwitchParams(), "");
}

} // namespace
} // namespace duskmap
