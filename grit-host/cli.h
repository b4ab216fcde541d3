// SPDX-License-Identifier: MIT
// cli: the command line, split into positional words and options. An option
// is "--name value" or "--name=value"; one that a subcommand does not know is
// an error that names it.
#ifndef GRIT_HOST_CLI_H
#define GRIT_HOST_CLI_H

#include <string>
#include <utility>
#include <vector>

namespace grit::tool {

struct CommandLine {
  std::string command;  // the subcommand, for messages
  std::vector<std::string> positionals;
  std::vector<std::pair<std::string, std::string>> options;  // in the order given
  std::vector<std::string> flags;
};

// `valued` lists the options that take a value, `flags` those that do not.
CommandLine commandLineParse(const std::string &command, const std::vector<std::string> &words,
                             const std::vector<std::string> &valued,
                             const std::vector<std::string> &flags);

// Every value given for an option, in order.
std::vector<std::string> commandLineValues(const CommandLine &line, const std::string &name);

// The last value given for an option, or `fallback`.
std::string commandLineValue(const CommandLine &line, const std::string &name,
                             const std::string &fallback);

bool commandLineHasFlag(const CommandLine &line, const std::string &name);

// Exactly `count` positional words, or an error naming what they are.
void commandLineExpect(const CommandLine &line, size_t count, const std::string &usage);

}  // namespace grit::tool

#endif  // GRIT_HOST_CLI_H
