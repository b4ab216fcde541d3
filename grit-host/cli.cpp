// SPDX-License-Identifier: MIT
#include "grit-host/cli.h"

#include <algorithm>

#include "grit-host/error.h"
#include "grit-host/text.h"

namespace grit::tool {

// Splits a subcommand's words into positionals, flags and valued options, and looks things up in
// the result. commandLineParse checks each option against the caller's two lists and throws a
// ToolError at the first it cannot accept, so the CommandLine it returns holds only listed
// options, with values that are not empty. The lookups do not check names: an option that was not
// given yields an empty list, the fallback or false. The number of positionals stays open until
// commandLineExpect.
static bool listed(const std::vector<std::string> &names, const std::string &name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

CommandLine commandLineParse(const std::string &command, const std::vector<std::string> &words,
                             const std::vector<std::string> &valued,
                             const std::vector<std::string> &flags) {
  CommandLine line;
  line.command = command;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string &word = words[i];
    // A lone "-", a bare "--" and single-dash words such as "-5" count as positionals; "--" does
    // not end the options.
    if (word.size() < 3 || word.compare(0, 2, "--") != 0) {
      line.positionals.push_back(word);
      continue;
    }
    // The first "=" splits: "--a=b=3" gives "--a" and "b=3".
    const size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    if (listed(flags, name) && equals == std::string::npos) {
      line.flags.push_back(name);
    } else if (!listed(valued, name)) {
      fail(command + ": unknown option " + shown(name) + " (see grit-host " + command +
           " --help)");
    } else if (equals == std::string::npos && i + 1 == words.size()) {
      fail(command + ": option " + name + " needs a value");
    } else {
      // Takes the next word whatever it looks like, even one that starts with "--"; the branch
      // above ensures there is one.
      const std::string value = equals != std::string::npos ? word.substr(equals + 1) : words[++i];
      // An empty value is what a shell variable that expands to nothing
      // gives: as good as none.
      if (value.empty()) fail(command + ": option " + name + " needs a value, and it is empty");
      line.options.emplace_back(name, value);
    }
  }
  return line;
}

std::vector<std::string> commandLineValues(const CommandLine &line, const std::string &name) {
  std::vector<std::string> values;
  for (const auto &[option, value] : line.options)
    if (option == name) values.push_back(value);
  return values;
}

std::string commandLineValue(const CommandLine &line, const std::string &name,
                             const std::string &fallback) {
  const std::vector<std::string> values = commandLineValues(line, name);
  return values.empty() ? fallback : values.back();
}

bool commandLineHasFlag(const CommandLine &line, const std::string &name) {
  return listed(line.flags, name);
}

void commandLineExpect(const CommandLine &line, size_t count, const std::string &usage) {
  if (line.positionals.size() != count)
    fail(line.command + ": expected " + usage + " (see grit-host " + line.command + " --help)");
}

}  // namespace grit::tool
