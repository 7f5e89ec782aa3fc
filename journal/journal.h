#pragma once
// The journal: for every run, the original bytes of each file it replaced, kept
// outside the tree so that the run can be taken back (see undo.h).
//
// One SQLite database per user, shared by every process that runs or undoes: each
// Journal object is one such activity (a "session"), holding a lock that the kernel
// releases however the process ends. A session whose lock can be taken is dead:
// the temporaries it recorded are removed and its unfinished run is marked died.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

struct sqlite3;

namespace txtenc::platform {
class FileLock;
}

namespace txtenc::journal {

enum class Face { kWindow, kCommandLine };
enum class Outcome { kRunning, kFinished, kStopped, kDied };

// Beyond either bound the oldest runs that are not running are dropped.
struct Limits {
  std::int64_t maxBytes = std::int64_t{1} << 30;  // stored originals and their records
  std::int64_t maxRuns = 50;
};

struct RunInfo {
  std::int64_t id = 0;
  std::int64_t startedMs = 0;  // milliseconds since the epoch
  std::int64_t endedMs = 0;    // 0 while running or when the run died
  Face face = Face::kCommandLine;
  std::string folder;  // real path
  std::string target;  // encoding name
  Outcome outcome = Outcome::kRunning;
  bool undone = false;
  std::int64_t filesChanged = 0;  // files replaced (or possibly replaced, for a run that died)
  std::int64_t storedBytes = 0;
};

// $XDG_STATE_HOME/txtenc/journal.db when XDG_STATE_HOME is an absolute path, else
// ~/.local/state/txtenc/journal.db; empty when no home folder is known.
std::string DefaultJournalPath();

class RunRecorder;

// What the journal holds for one replaced file, as undo reads it.
struct FileRecord {
  std::int64_t rowId = 0;
  std::string path;
  std::string original;  // the original bytes, decompressed and checked against their hash
  bool originalIntact = false;  // false: the stored copy is damaged, `original` is empty
  std::string originalHash;
  std::string writtenHash;
};

enum class FileState { kPending, kReplaced, kRestored, kLeftAlone };

class Journal {
 public:
  // Opens the journal at `path` (creating its folder, mode 0700, and the database),
  // checks that it can be written, and cleans up after sessions that died. Null with
  // a one-line reason in `error` when it cannot be opened or written.
  static std::unique_ptr<Journal> Open(const std::string& path, std::string* error,
                                       const Limits& limits = {});
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  const std::string& path() const { return path_; }

  // Runs kept, newest first.
  std::vector<RunInfo> Runs();
  std::optional<RunInfo> FindRun(std::int64_t id);
  // True when the run is still being recorded by a live process.
  bool IsRunGoing(std::int64_t id);

  // Starts the record of a run; null with a reason when the journal cannot be written.
  std::unique_ptr<RunRecorder> BeginRun(Face face, const std::string& folder,
                                        const std::string& target, std::string* error);

  // Removes the recorded temporaries of dead sessions, marks their runs died and
  // settles which of their last files were really replaced. Open does this too.
  void CleanUpAfterDeadSessions();
  // Drops the oldest runs beyond the limits. Ending a run does this too.
  void EnforceLimits();

  // For undo: the files a run replaced and not yet restored, newest first.
  std::vector<std::int64_t> FilesToUndo(std::int64_t run);
  std::optional<FileRecord> LoadFile(std::int64_t rowId);
  bool SetFileState(std::int64_t rowId, FileState state);
  bool MarkUndone(std::int64_t run);
  // A temporary of this session, noted durably before it is made; forgotten once
  // it is gone (renamed or removed).
  bool NoteTemporary(const std::string& path);
  void ForgetTemporary(const std::string& path);

 private:
  friend class RunRecorder;
  Journal() = default;
  bool Exec(const char* sql, std::string* error = nullptr);
  bool StartSession(std::string* error);
  std::string LockPathFor(const std::string& token) const;

  std::string path_;
  std::string folder_;
  Limits limits_;
  sqlite3* db_ = nullptr;
  std::string session_;
  std::unique_ptr<platform::FileLock> lock_;
};

// Records one run, file by file. Used by the run's own thread only.
class RunRecorder {
 public:
  ~RunRecorder();  // a run never finished is recorded as stopped
  RunRecorder(const RunRecorder&) = delete;
  RunRecorder& operator=(const RunRecorder&) = delete;

  std::int64_t id() const { return id_; }

  // Called as a file's replacement has chosen its temporary and before it is made
  // (platform::ReplaceOptions::beforeTemporary): reads the original, checks it is
  // the file the step is about to replace, and commits the original, its mode,
  // owner and identity, the hash of `newBytes` and the temporary's path. True once
  // all of it is durable; false (with a reason) means the file must not be replaced.
  bool BeforeTemporary(const platform::ReplaceStep& step, std::string_view newBytes,
                       std::string* error = nullptr);
  // The replacement's result. Recorded together with the next file, or at the end.
  void AfterReplace(bool replaced, const platform::FileIdentity& written);
  // Ends the record with the run's outcome (finished or stopped), then applies the
  // limits.
  void Finish(Outcome outcome);

 private:
  friend class Journal;
  RunRecorder(Journal& journal, std::int64_t id) : journal_(journal), id_(id) {}
  bool ApplyDeferred();

  Journal& journal_;
  std::int64_t id_;
  std::int64_t seq_ = 0;
  bool finished_ = false;
  // The file in hand: its row and the temporaries noted for it.
  std::int64_t currentRow_ = 0;
  std::int64_t currentStored_ = 0;
  std::vector<std::string> currentTemporaries_;
  // Results waiting for the next transaction.
  struct Deferred {
    std::int64_t row = 0;
    std::int64_t stored = 0;
    bool replaced = false;
    platform::FileIdentity written;
    std::vector<std::string> temporaries;
  };
  std::vector<Deferred> deferred_;
};

// Replaces the file's contents as platform::ReplaceFileContents does, with its
// original kept in `recorder` first (when one is given). When the journal could not
// keep it, the file is left as it was and `journalError` (when given) says why.
bool ReplaceKeepingOriginal(RunRecorder* recorder, const std::string& path, std::string_view bytes,
                            const platform::FileIdentity* expected,
                            std::string* journalError = nullptr);

const char* OutcomeName(Outcome outcome);
const char* FaceName(Face face);

}  // namespace txtenc::journal
