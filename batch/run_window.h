#pragma once
// Where a run's log entries go: the window's log box or the command line's standard
// output. The run knows neither; it is given what to do (RunRequest) when it starts
// and reports each entry here.

#include <cstdint>
#include <string>

#include "batch/file_outcome.h"

namespace txtenc {

// What a run knows of one file beyond its log entry.
struct FileFacts {
  std::int64_t bytesBefore = -1;  // the file's size as it was read; -1 when not read
  // What it holds once converted (the same as before for a file not converted).
  std::int64_t bytesAfter = -1;
};

class RunWindow {
 public:
  virtual ~RunWindow() = default;
  // Appends `text` at the very end of the log, adding nothing. Once the run has been
  // stopped, the window's side drops every further append.
  virtual void AppendLog(const std::string& text) = 0;
  // Appends what became of one listed file, or of something the search left out
  // (whose facts are unknown); a window that shows no more than the entry takes
  // EntryText(outcome) as any other.
  virtual void AppendOutcome(const FileOutcome& outcome, const FileFacts& facts) {
    (void)facts;
    AppendLog(EntryText(outcome));
  }
};

}  // namespace txtenc
