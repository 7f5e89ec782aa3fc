#pragma once
// Taking a run back: every file it replaced gets its original bytes again, newest
// first, but only while the file still holds exactly what the run wrote.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "journal/journal.h"

namespace txtenc::journal {

enum class FileVerdict {
  kRestored,         // the original bytes are back
  kAlreadyOriginal,  // the file already holds its original bytes
  kChangedSince,     // it holds something else than what the run wrote
  kMissing,          // nothing is there any more
  kNotRegular,       // a folder, a link or another kind of file is there now
  kUnreadable,       // it cannot be read
  kNotWritten,       // the replacement failed; the file is as it was
  kDamaged,          // the journal's copy of the original is damaged
  kFolderChanged,    // a folder on its path is a link now, or not the folder the run wrote in
};

// Whether the file holds its original bytes after undo.
bool IsPutBack(FileVerdict verdict);
// A short English reason, e.g. "changed since".
const char* VerdictText(FileVerdict verdict);

enum class UndoOutcome {
  kAllPutBack,     // every file holds its original bytes again
  kSomeLeftAlone,  // some were left alone, each reported
  kNothingToUndo,  // no such run, already undone, or no run left to undo
  kStillRunning,   // the run is still being recorded by a live process
  kStopped,        // stopped between two files
};

struct UndoResult {
  UndoOutcome outcome = UndoOutcome::kNothingToUndo;
  std::int64_t run = 0;
  std::int64_t putBack = 0;
  std::int64_t leftAlone = 0;
  std::string message;  // for kNothingToUndo and kStillRunning
};

// Undoes `run`, or when none is given the newest run not yet undone that changed
// any file. `stop` is checked before each file: once set, no further file is
// touched, and each file is either restored or untouched. `onFile` hears of each
// file as it is done. A run undone to the end is marked, so that undoing it again
// changes nothing; a stopped undo can be taken up again.
UndoResult UndoRun(Journal& journal, std::optional<std::int64_t> run, const std::atomic<bool>& stop,
                   const std::function<void(const std::string& path, FileVerdict)>& onFile);

}  // namespace txtenc::journal
