// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace duskmap {

// The program's arguments split into switches ("--name" or "--name=value") and plain
// arguments. A lone "--" ends the switches, so a source whose name begins with "--" can still be
// given; "-uninstall" and "-setlanguage" are plain arguments.
class TCommandLine {
  public:
    // Names of switches whose value may also be given as the next argument ("--export out.csv").
    using TTakesValue = std::function<bool(std::string_view name)>;

    TCommandLine() = default;
    // args excludes the program name. A switch that takesValue names, written without "=", takes
    // the next argument as its value and is kept as "--name=value"; when there is no next
    // argument, or it is "--" or another switch, the switch is listed in MissingValues().
    explicit TCommandLine(std::vector<std::string> args, const TTakesValue& takesValue = {});

    // Value of the first switch whose name equals name (ASCII case ignored); a switch without
    // "=" has the value "1". defaultValue when no switch matches; an empty name never matches.
    std::string GetParamValue(std::string_view name, std::string_view defaultValue) const;
    // The index-th plain argument counting from 1, empty when there are fewer.
    std::string GetPlainParam(int index) const;
    // Every switch in order, each as a blank and the whole argument in double quotes; used for
    // the log and to hand the switches on to a relaunched process.
    std::string GetSwitchParams() const;
    // The switches as separate arguments, for a relaunch.
    const std::vector<std::string>& Switches() const { return switches_; }
    // Number of plain arguments.
    size_t PlainCount() const { return plain_.size(); }
    // Switches that take a value but were given none, as written.
    const std::vector<std::string>& MissingValues() const { return missingValues_; }
    // The name of a switch argument ("--name=value" gives "name").
    static std::string_view SwitchName(std::string_view arg);

  private:
    std::vector<std::string> switches_;
    std::vector<std::string> plain_;
    std::vector<std::string> missingValues_;
};

// The process's own command line, set once by the entry before anything reads it.
void SetProcessCommandLine(TCommandLine commandLine);
const TCommandLine& ProcessCommandLine();

// Module-style wrappers over the process's command line.
std::string GetParamValue(std::string_view name, std::string_view defaultValue);
std::string GetPlainParam(int index);
std::string GetSwitchParams();

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

} // namespace duskmap
