// SPDX-License-Identifier: MIT
#include "base/clparameters.h"

#include <algorithm>

namespace duskmap {

namespace {

TCommandLine& processCommandLine() {
    // There is one function-local instance for the process, replaced as a whole by
    // SetProcessCommandLine.
    static TCommandLine commandLine;
    return commandLine;
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isSwitch(std::string_view arg) {
    // "--" alone and single-dash arguments such as "-h" are not switches; they become plain
    // arguments.
    return arg.size() > 2 && arg.starts_with("--");
}

} // namespace

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    // Only A–Z are folded, so bytes outside ASCII must match exactly.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

std::string_view TCommandLine::SwitchName(std::string_view arg) {
    if (arg.starts_with("--")) arg.remove_prefix(2);
    return arg.substr(0, arg.find('='));
}

TCommandLine::TCommandLine(std::vector<std::string> args, const TTakesValue& takesValue) {
    bool switchesEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string& arg = args[i];
        // After "--", every argument is plain, even one that starts with "--".
        if (!switchesEnded && arg == "--") {
            switchesEnded = true;
        } else if (!switchesEnded && isSwitch(arg)) {
            // A value-taking switch without '=' takes the next argument unless that starts with
            // "--": "--export -" takes "-". "--export --debug" records "--export" as missing and
            // drops it from the switches.
            if (arg.find('=') == std::string::npos && takesValue && takesValue(SwitchName(arg))) {
                if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
                    arg += '=';
                    arg += args[++i];
                } else {
                    missingValues_.push_back(arg);
                    continue;
                }
            }
            switches_.push_back(std::move(arg));
        } else {
            plain_.push_back(std::move(arg));
        }
    }
}

std::string TCommandLine::GetParamValue(std::string_view name,
                                        std::string_view defaultValue) const {
    if (name.empty()) return std::string(defaultValue);
    // The first switch with a matching name wins, ignoring case, so "--Debug" answers "debug".
    // "--=x" has an empty name and matches nothing.
    for (const auto& arg : switches_) {
        const std::string_view body = std::string_view(arg).substr(2);
        const auto eq = body.find('=');
        const std::string_view switchName = body.substr(0, eq);
        if (!switchName.empty() && EqualsIgnoreAsciiCase(switchName, name)) {
            // A switch without '=' reads as "1"; "--name=" reads as the empty string.
            return eq == std::string_view::npos ? std::string("1")
                                                : std::string(body.substr(eq + 1));
        }
    }
    return std::string(defaultValue);
}

std::string TCommandLine::GetPlainParam(int index) const {
    // The index is 1-based: 0, negative or past the end gives "".
    if (index < 1 || static_cast<size_t>(index) > plain_.size()) return {};
    return plain_[static_cast<size_t>(index) - 1];
}

std::string TCommandLine::GetSwitchParams() const {
    std::string result;
    for (const auto& arg : switches_) {
        // Each switch is quoted and preceded by a blank, for example ' "--debug"
        // "--export=a.csv"'.
        result += " \"";
        result += arg;
        result += '"';
    }
    return result;
}

void SetProcessCommandLine(TCommandLine commandLine) {
    processCommandLine() = std::move(commandLine);
}
const TCommandLine& ProcessCommandLine() {
    return processCommandLine();
}

std::string GetParamValue(std::string_view name, std::string_view defaultValue) {
    return processCommandLine().GetParamValue(name, defaultValue);
}
std::string GetPlainParam(int index) {
    return processCommandLine().GetPlainParam(index);
}
std::string GetSwitchParams() {
    return processCommandLine().GetSwitchParams();
}

} // namespace duskmap
