#pragma once
// txtenc runs, txtenc undo [RUN]: what the journal keeps, and taking a run back.

#include <string>
#include <vector>

namespace txtenc::cli {

// Lists the kept runs, newest first, one line each. 0, or 1 when the journal
// cannot be opened or the output fails; 2 on a usage error.
int ListRuns(const std::vector<std::string>& args);

// Undoes the newest run not yet undone, or the run given. 0 when every file holds
// its original bytes again, 1 when some were left alone, 2 when there is nothing to
// undo or on a usage error. Stopped by SIGINT, SIGTERM, SIGHUP or SIGQUIT, it ends
// the process by that same signal; a failed write to standard output stops it with 1.
int UndoRun(const std::vector<std::string>& args);

// The journal's one-line refusal for a command that cannot keep one.
std::string JournalRefusal(const std::string& reason);

}  // namespace txtenc::cli
