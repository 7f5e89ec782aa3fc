#pragma once
// The journal: for every run, the original bytes of each file it replaced, kept
// outside the tree so that the run can be taken back (see undo.h).
//
// One SQLite database per user, shared by every process that runs or undoes: each
// Journal object is one such activity (a "session"), holding a lock that the kernel
// releases however the process ends. A session whose lock can be taken is dead:
// the temporaries it recorded are removed, as are those left in the folders it
// noted for them, and its unfinished run is marked died.
//
// Concurrency: one connection per Journal, used under the Journal's own mutex; every
// write is one BEGIN IMMEDIATE transaction. A run recorder's two small locks guard
// only its lists in memory (results waiting for the next transaction, the folders
// noted for temporaries): they are taken alone or after the Journal's mutex, never
// before it, and the database is never touched under them alone. Between processes,
// besides SQLite's own locking, three kinds of file lock in the journal's folder: a session's (held for
// its life), a run's (held while it is undone, so that no one drops or undoes it at
// the same time) and a folder tree's (held by the one run or undo working on it).
// A probe that fails counts as a lock held.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/append_file.h"
#include "platform/file_times.h"
#include "platform/files.h"

struct sqlite3;

namespace txtenc::platform {
class FileLock;
}

namespace txtenc::journal {

class StatementCache;

enum class Face { kWindow, kCommandLine };
enum class Outcome { kRunning, kFinished, kStopped, kDied };

// Beyond either bound the oldest runs that changed files are dropped, except one
// still running, one being undone and the run that has just ended. A run that
// changed no file is not kept at all.
struct Limits {
  std::int64_t maxBytes = std::int64_t{1} << 30;  // stored originals and their records
  std::int64_t maxRuns = 50;
  // How long to wait for another process's transaction (one file's original, or one
  // group's) before this journal counts as not writable.
  int busyTimeoutMs = 60000;
};

struct RunInfo {
  std::int64_t id = 0;
  std::int64_t startedMs = 0;  // milliseconds since the epoch
  std::int64_t endedMs = 0;    // 0 while running or when the run died
  Face face = Face::kCommandLine;
  std::string folder;  // real path
  std::string target;  // encoding name
  Outcome outcome = Outcome::kRunning;
  bool undone = false;            // every file holds its original again
  bool partlyUndone = false;      // undone but for `filesLeft` files, which may be tried again
  std::int64_t filesLeft = 0;     // files not (yet) put back
  std::int64_t filesChanged = 0;  // files replaced (or possibly replaced, for a run that died)
  std::int64_t storedBytes = 0;
  std::int64_t droppedMs = 0;  // when its originals were dropped (the run is only a note)
};

// $XDG_STATE_HOME/txtenc/journal.db when XDG_STATE_HOME is an absolute path, else
// ~/.local/state/txtenc/journal.db; empty when no home folder is known.
std::string DefaultJournalPath();

class RunRecorder;

// What the journal holds for one replaced file, as undo reads it.
struct FileRecord {
  std::int64_t rowId = 0;
  std::string path;
  std::string original;         // the original bytes, decompressed and checked against their hash
  bool originalIntact = false;  // false: the stored copy is damaged, `original` is empty
  std::string originalHash;
  std::string writtenHash;
  std::optional<platform::FolderId> folder;  // the folder it was written in (unknown: older runs)
  std::uint64_t folderFileSystem = 0;        // and its file system (0: unknown)
  platform::FileTime modified;  // the file's modification time before the run
};

// A file undo is to take back.
struct FileToUndo {
  std::int64_t rowId = 0;
  std::string path;
};

enum class FileState { kPending, kReplaced, kRestored, kLeftAlone };

class Journal {
 public:
  // Opens the journal at `path` (creating its folder, mode 0700, and the database),
  // checks that it can be written, and cleans up after sessions that died. Null with
  // a one-line reason in `error` when it cannot be opened or written.
  //
  // A journal that cannot be trusted is never opened, and nothing of it is removed:
  // a database that fails its integrity check, or one that is missing (or empty)
  // beside packs of originals it no longer knows.
  static std::unique_ptr<Journal> Open(const std::string& path, std::string* error,
                                       const Limits& limits = {});
  // The same for looking only: nothing is made, written or cleaned up. Null with an
  // empty `error` when there is no journal at all.
  static std::unique_ptr<Journal> OpenToRead(const std::string& path, std::string* error);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  const std::string& path() const { return path_; }

  // Runs kept, newest first (those whose originals were dropped too). A run whose
  // process is gone shows as died even before it is cleaned up after.
  std::vector<RunInfo> Runs();
  std::optional<RunInfo> FindRun(std::int64_t id);
  // True when the run is still being recorded by a live process.
  bool IsRunGoing(std::int64_t id);

  // Starts the record of a run; null with a reason when the journal cannot be written.
  std::unique_ptr<RunRecorder> BeginRun(Face face, const std::string& folder,
                                        const std::string& target, std::string* error);

  // Removes the temporaries dead sessions recorded or left in the folders they noted
  // for them, marks their runs died and settles which of their last files were
  // really replaced. Open does this too.
  void CleanUpAfterDeadSessions();
  // Drops the oldest runs beyond the limits, never `keep`; the runs dropped. Ending
  // a run does this too.
  std::vector<std::int64_t> EnforceLimits(std::int64_t keep = 0);

  // What the user should hear of the journal once a run has ended (that originals
  // could not be kept, that it keeps the run beyond the journal's bound, or could not
  // record its end), one line each; empty if nothing. Taken once.
  std::string TakeNotice();

  // The lock that lets one process at a time undo the run (and keeps it from being
  // dropped meanwhile); null when somebody else holds it or it cannot be had.
  // `error` as for platform::FileLock::TryAcquire.
  std::unique_ptr<platform::FileLock> LockRun(std::int64_t run, int* error = nullptr);
  // Holds, for this journal's life, the lock on the folder tree `folder` (a real
  // path), so that one run or undo at a time works on it. False, with a reason,
  // when another process holds it.
  bool HoldTree(const std::string& folder, std::string* error);

  // For undo: the files a run replaced and not yet restored, newest first.
  std::vector<FileToUndo> FilesToUndo(std::int64_t run);
  // The folders the run changed, with their times before it.
  std::vector<std::pair<std::string, platform::FileTime>> FolderTimes(std::int64_t run);
  // One file's record, with its original checked (on a journal opened to write).
  std::optional<FileRecord> LoadFile(std::int64_t rowId);
  // What undo did with one file, recorded together with the next file's temporary.
  struct UndoStep {
    std::int64_t row = 0;
    FileState state = FileState::kRestored;
    std::vector<std::string> forget;  // its temporaries, gone now
  };
  // One transaction: the steps, then (when given) a temporary noted before it is
  // made, then (when given) the run marked undone, or undone in part while any of its
  // files is not restored.
  // `lost`: some of the run's records vanished during the undo (the run is then
  // undone in part whatever is left).
  bool RecordUndo(std::span<const UndoStep> steps, const std::string* noteTemporary,
                  std::optional<std::int64_t> endOfRun, bool lost = false);
  // A temporary of this session, noted durably before it is made; forgotten once
  // it is gone (renamed or removed).
  bool NoteTemporary(const std::string& path);
  void ForgetTemporary(const std::string& path);

 private:
  friend class RunRecorder;
  Journal() = default;
  static std::unique_ptr<Journal> OpenDatabase(const std::string& path, bool readOnly,
                                               std::string* error);
  bool Exec(const char* sql, std::string* error = nullptr);
  // Whether the session is alive: its lock held (or its probe failed), or, with its
  // lock file gone, its process still there.
  bool IsSessionAlive(const std::string& token, std::int64_t pid);
  // Packs of originals whose run this journal dropped; false, with a reason, for a
  // pack of a run it never had (a database lost or replaced).
  bool CheckPacks(std::vector<std::int64_t>* orphans, std::string* error);
  // Recovery's steps: what dead sessions left, and the last files of runs that died.
  void CleanUpSessions();
  // The folders whose session is gone: the temporaries left in each are removed, and
  // the folder is forgotten unless someone is making temporaries there now.
  void CleanUpTemporaryFolders();
  void SettlePendingFiles();
  // Of a run that died, the files still pending that do not hold their original: as
  // many as settling them would leave counted, found without writing (the files are
  // read with the journal free).
  std::int64_t PendingNotOriginal(std::int64_t run);
  void DropEmptyDeadRuns();
  // Retention's steps, inside its transaction.
  std::vector<std::int64_t> RemoveEmptyRuns();
  void DropRunRecords(std::int64_t run);
  // The same, for a path already whole (its folder's real path).
  bool NoteWholeTemporary(const std::string& whole);
  void ForgetWholeTemporary(const std::string& whole);
  // Inside a transaction: notes the folder at the whole path `folder` as one where
  // this session makes temporaries whose paths it does not note one by one.
  bool NoteTemporaryFolder(const std::string& folder);
  bool StartSession(std::string* error);
  std::string LockPathFor(const std::string& token) const;
  // Room set aside on the journal's disk by each session, given up so that a run that
  // filled the disk can still record its end.
  std::string RoomPathFor(const std::string& token) const;
  // Whether there was room to give up (it is gone either way).
  bool GiveUpRoom();
  // A line for TakeNotice; the first reason why originals could not be kept, once.
  void AddNotice(const std::string& line);
  void NoteKeepFailure(const std::string& why);
  std::string RunLockPathFor(std::int64_t run) const;
  // The originals a run kept by groups, one compressed frame after another.
  std::string PackPathFor(std::int64_t run) const;
  void RemoveOrphanPacks();

  // One connection serves every thread of the process's session: a transaction is
  // taken under this lock (re-entered where one operation calls another).
  std::recursive_mutex mutex_;
  std::string path_;
  std::string folder_;
  Limits limits_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> statements_;  // those repeated for every file
  int version_ = 0;                             // the schema's
  bool readOnly_ = false;                       // opened to read only (OpenToRead)
  std::string session_;
  // The bytes of a frame that a group's originals share, read and decompressed once
  // for all of them: undo takes a run's files one after another. Null when it cannot
  // be read or is damaged.
  const std::string* SharedFrame(std::int64_t run, std::int64_t offset, std::int64_t length);
  struct SharedFrameCache {
    std::int64_t run = 0, offset = -1, length = -1;
    std::optional<std::string> bytes;
  };
  SharedFrameCache sharedFrame_;  // under `mutex_`
  std::unique_ptr<platform::FileLock> lock_;
  std::map<std::string, std::unique_ptr<platform::FileLock>> trees_;  // see HoldTree
  std::string notice_;                                                // see TakeNotice
  bool keepFailureNoted_ = false;                                     // see NoteKeepFailure
};

// A file's original made ready to be kept: hashed and compressed (or held as it is,
// to share its group's frame), under the file's real path. Making it takes no lock,
// so a run makes it from the bytes it read, off the journal's transaction, which
// only stores it.
struct KeptOriginal {
  std::string path;   // the file itself, whatever link led to it
  std::string frame;  // the original bytes, compressed (unless `joined`)
  // `frame` holds the original bytes themselves, to be compressed with the others of
  // its group into one frame when the group is kept (KeepGroup).
  bool joined = false;
  std::int64_t originalSize = 0;
  std::string originalHash;
  std::uint32_t mode = 0, owner = 0, group = 0;
  platform::FileIdentity identity;  // the file that was read
  std::int64_t stored = 0;          // what it takes of the journal's bound
  std::optional<platform::FolderId> folder;  // the open folder it was read in
  std::uint64_t folderFileSystem = 0;        // and its file system (0: unknown)
};

// Folders' real paths, each looked up once: a run lists files folder by folder, and
// one caller's cache lasts one run.
class RealFolders {
 public:
  // The real path of the file at `path` (of its target, for a link); empty when it
  // cannot be found.
  std::string RealPathOf(const std::string& path);
  // `path` with its folder resolved to a real path (the name itself need not exist);
  // empty when the folder cannot be resolved.
  std::string WholePath(const std::string& path);
  // The real path of `folder`; empty when it cannot be resolved.
  std::string WholeFolder(const std::string& folder);

 private:
  std::map<std::string, std::string> folders_;
};

// From the file at `path` as it was read (`read`, kOk or kEmpty). Nothing, with a
// reason in `why`, when memory runs out or the file is gone. `folders`, when given,
// resolves the file's real path.
// `resolve` false: `path` is the file's whole path already.
std::optional<KeptOriginal> PrepareOriginal(const std::string& path, const platform::FileRead& read,
                                            std::string* why, RealFolders* folders = nullptr,
                                            bool resolve = true);
// The same for a file read in its open folder: recorded under the path the folder was
// reached by, and with the folder's identity.
std::optional<KeptOriginal> PrepareOriginal(const platform::FileAt& file,
                                            const platform::FileRead& read, std::string* why);

// The same, but not compressed: `read`'s bytes are taken as they are, to share a frame
// with the rest of the group when the group is kept.
std::optional<KeptOriginal> PrepareOriginalToJoin(const platform::FileAt& file,
                                                  platform::FileRead&& read, std::string* why);

// One file of a group about to be renamed over (see RunRecorder::KeepGroup).
struct GroupEntry {
  std::string path;                 // the file to be replaced
  std::string temporaryPath;        // its temporary, complete and on disk
  platform::FileIdentity identity;  // the file as the run read it
  // The new bytes' SHA-256 and size when the caller has them (else they are read
  // back from the temporary).
  std::string writtenHash;
  std::int64_t writtenSize = 0;
  // The original, made ready from the bytes the run read (the file is then not read
  // again); null: it is read here, and checked to be the file the run read.
  const KeptOriginal* prepared = nullptr;
  // The file in its open folder, where it is read when not `prepared`.
  std::optional<platform::FileAt> file;
};

// The folders of temporaries to note ahead, for the files of a run's list up to
// `upTo` (see RunRecorder::KeepGroup).
struct FoldersAhead {
  const std::vector<std::string>* list = nullptr;
  std::size_t upTo = 0;
};

// Records one run: file by file (BeforeTemporary), or a group at a time (KeepGroup)
// for a run that renames in groups. Safe to use from several threads.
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
  // False without a reason when `stop` is set while made new bytes are hashed.
  bool BeforeTemporary(const platform::ReplaceStep& step, const platform::Contents& newBytes,
                       std::string* error = nullptr, const std::atomic<bool>* stop = nullptr);
  // The replacement's result. Recorded together with the next file, or at the end.
  void AfterReplace(bool replaced, const platform::FileIdentity& written);

  // For a run that makes its temporaries ahead and renames them in groups: whether
  // `folder` (a file's folder, as its FileAt names it) is noted durably as a folder
  // where this run makes temporaries, noting it now (one flush of the journal) unless
  // a group noted it ahead. Temporaries made there then need no note of their own:
  // whatever temporaries a session that died left in its folders are removed. False
  // when it cannot be noted: no temporary may be made there.
  // With `ahead`, the same transaction notes the folders of its files up to `upTo`
  // as well, so that the next workers (before a group notes them) find theirs noted.
  bool ReadyForTemporaryIn(const std::string& folder, const FoldersAhead& ahead = {});
  // Keeps the originals of a group of files whose temporaries are on disk and none of
  // which is renamed yet, in one transaction: reads each original (checking it is
  // still the file that was read) and the new bytes from its temporary. True once
  // all of it is durable, with each file's record in `rows`; false: rename none.
  //
  // With `foldersAhead`, the same transaction also notes the folders of the files of
  // its list up to `upTo` (as ReadyForTemporaryIn would, later, in a transaction of
  // their own).
  bool KeepGroup(std::span<const GroupEntry> group, std::vector<std::int64_t>* rows,
                 std::string* error = nullptr, const FoldersAhead& foldersAhead = {});
  // The result of renaming one file of a group; recorded with the next transaction.
  void AfterGroupReplace(std::int64_t row, bool replaced, const platform::FileIdentity& written);
  // Ends the record with the run's outcome (finished or stopped), then applies the
  // limits.
  void Finish(Outcome outcome);

 private:
  friend class Journal;
  RunRecorder(Journal& journal, std::int64_t id) : journal_(journal), id_(id) {}
  struct Deferred;
  class DeferredBatch;
  std::vector<Deferred> TakeDeferred();
  void GiveBackDeferred(std::vector<Deferred> taken);
  bool ApplyDeferred(const std::vector<Deferred>& taken);
  // Where an original is in the run's pack.
  struct PackedAt {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    // In a frame shared by a group: where the original starts in the frame's bytes.
    std::optional<std::int64_t> skip;
  };
  // Inside a transaction: notes the folders of the files of `list` from `from` up to
  // `to` as folders where this run makes temporaries, each in the forms it may be
  // asked for (as listed, whole) added to `noted`; published once it has committed.
  bool NoteFolders(const std::vector<std::string>& list, std::size_t from, std::size_t to,
                   std::vector<std::string>* noted);
  void PublishFolders(std::vector<std::string>& noted, std::size_t upTo);
  std::int64_t Insert(const KeptOriginal& kept, std::int64_t writtenSize,
                      const std::string& writtenHash, const PackedAt* packed = nullptr);
  bool AddStored(std::int64_t bytes);
  // "cannot write JOURNAL: WHY", a full disk named as such.
  std::string WriteFailure(const std::string& why) const;
  // Inside a transaction: the time of the folder holding `whole` (a file about to
  // get a temporary beside it), the first time this run touches that folder.
  bool NoteFolder(const std::string& whole);
  // The same for the folder at the whole path `folder`.
  bool NoteFolderTime(const std::string& folder);

  Journal& journal_;
  std::int64_t id_;
  std::int64_t seq_ = 0;
  bool finished_ = false;
  std::set<std::string> foldersNoted_;  // under the journal's lock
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
  // Under its own lock (not the journal's), with storedByRow_: a committer records
  // its renames while a group is being kept.
  std::mutex deferredMutex_;
  std::vector<Deferred> deferred_;
  // Folders noted as holding this run's temporaries (see ReadyForTemporaryIn), as
  // listed and as whole paths.
  std::mutex foldersMutex_;
  std::set<std::string> readyFolders_;
  std::size_t notedUpTo_ = 0;                         // folders were noted up to here
  std::map<std::int64_t, std::int64_t> storedByRow_;  // stored bytes of a group's rows
  std::unique_ptr<platform::AppendFile> pack_;        // opened as the run begins
  bool packFailed_ = false;                           // a flush of the pack failed
};

// Replaces the file's contents as platform::ReplaceFileContents does, with its
// original kept in `recorder` first (when one is given). When the journal could not
// keep it, the file is left as it was and `journalError` (when given) says why.
bool ReplaceKeepingOriginal(RunRecorder* recorder, const std::string& path,
                            const platform::Contents& bytes,
                            const platform::FileIdentity* expected,
                            std::string* journalError = nullptr,
                            const std::atomic<bool>* stop = nullptr);
// The same for a file in its open folder: read, kept and replaced there.
bool ReplaceKeepingOriginal(RunRecorder* recorder, const platform::FileAt& file,
                            const platform::Contents& bytes,
                            const platform::FileIdentity* expected,
                            std::string* journalError = nullptr,
                            const std::atomic<bool>* stop = nullptr);

const char* OutcomeName(Outcome outcome);
const char* FaceName(Face face);

}  // namespace txtenc::journal
