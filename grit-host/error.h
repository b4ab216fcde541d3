// SPDX-License-Identifier: MIT
// error: how grit-host gives up. Every failure the user can cause (a file that
// is missing, a value that does not parse, a bundle that does not load) is
// thrown as a ToolError with one sentence that names the thing and the reason;
// main prints it and exits with status 2. Nothing is thrown across the
// module's interfaces: the module only ever sees plain calls.
#ifndef GRIT_HOST_ERROR_H
#define GRIT_HOST_ERROR_H

#include <string>

namespace grit::tool {

struct ToolError {
  std::string message;
};

[[noreturn]] inline void fail(std::string message) { throw ToolError{std::move(message)}; }

// The exit status of every error, whatever the subcommand.
inline constexpr int kExitError = 2;

}  // namespace grit::tool

#endif  // GRIT_HOST_ERROR_H
