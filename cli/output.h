#pragma once
// Standard output as every command uses it: what it prints is shown decoded on a
// terminal and left as bytes everywhere else, and a write that fails never goes
// unsaid.

#include <string>
#include <string_view>

#include "platform/process.h"

namespace txtenc::cli {

// Flushes standard output. On a failure other than a closed pipe (a reader that has
// gone, as in `| head`), says so in one line on standard error. Returns 0 when
// everything written so far has reached standard output, 1 otherwise.
int FinishStandardOutput();

// The line on standard error for a failed write to standard output, without the
// line break: "txtenc: cannot write to standard output: REASON" and `after`.
std::string CannotWriteLine(int error, std::string_view after = {});

// Writes all of `bytes` to standard output. A failure other than a closed pipe is
// said in one line on standard error (CannotWriteLine, with `after`).
platform::WriteResult WriteStandardOutput(std::string_view bytes, std::string_view after = {});

// `bytes` as they are to go to descriptor `fd`: unchanged into a pipe or a file, so
// that a script gets the names exactly as they are on disk; on a terminal, shown as
// the window shows them (see ShownName) with every control character other than a
// tab as "?", so that a name cannot move the cursor or retitle the terminal.
std::string ForDescriptor(int fd, std::string_view bytes);

// The terminal's form of `bytes` used by ForDescriptor.
std::string ForTerminal(std::string_view bytes);

}  // namespace txtenc::cli
