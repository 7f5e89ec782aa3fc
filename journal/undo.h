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
  kNoRecord,         // its record went from the journal while the undo ran
  kFolderChanged,    // a folder on its path is a link now, or not the folder the run wrote in
};

// Whether the file holds its original bytes after undo.
bool IsPutBack(FileVerdict verdict);
// A short English reason, e.g. "changed since".
const char* VerdictText(FileVerdict verdict);

enum class UndoOutcome {
  kAllPutBack,     // every file holds its original bytes again
  kSomeLeftAlone,  // some were left alone, each reported
  kNothingToUndo,  // no such run, already undone, its originals dropped, or no run left
  kStillRunning,   // the run is still being recorded by a live process
  kBusy,           // another process is undoing the run or working on its folder
  kStopped,        // stopped between two files
};

struct UndoResult {
  UndoOutcome outcome = UndoOutcome::kNothingToUndo;
  std::int64_t run = 0;
  std::int64_t putBack = 0;
  std::int64_t leftAlone = 0;  // putBack + leftAlone: every file of the run not yet restored
  std::string message;         // for kNothingToUndo, kStillRunning and kBusy
  // With no run asked for and none left to take back: the newest run undone in part,
  // which only its number takes back (0 when there is none). Its files left were
  // changed since or could not be written, and may be ready now.
  std::int64_t partlyUndone = 0;
};

// Undoes `run`, or when none is given the newest run that changed any file and was
// not undone (in whole or in part). `stop` is checked before each file: once set, no
// further file is touched, and each file is either restored or untouched. `onFile`
// hears of each file as it is done. A restored file gets back the modification time
// it had before the run, and so do the folders the run changed where undo restored
// files. Only when every file holds its original again is the run marked undone, so
// that undoing it again changes nothing; otherwise it is undone in part, and undoing
// it again (by its number) tries the files left, with the same checks. A stopped
// undo can be taken up again.
//
// While it works, the undo holds the run's lock (the run is not dropped, and no
// other undo of it starts) and its folder's (no run or undo works on that tree).
UndoResult UndoRun(Journal& journal, std::optional<std::int64_t> run, const std::atomic<bool>& stop,
                   const std::function<void(const std::string& path, FileVerdict)>& onFile);

}  // namespace txtenc::journal
