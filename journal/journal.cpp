#include "journal/journal.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "journal/compress.h"
#include "journal/schema.h"
#include "journal/sha256.h"
#include "journal/sql.h"
#include "platform/disk_room.h"
#include "platform/file_lock.h"
#include "platform/file_status.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace txtenc::journal {
namespace {

// The path with its folder resolved to a whole path (the name itself need not exist);
// empty when the folder cannot be resolved.
std::string WholePath(const std::string& path) { return RealFolders().WholePath(path); }

Outcome OutcomeFrom(const std::string& name) {
  if (name == "finished") return Outcome::kFinished;
  if (name == "stopped") return Outcome::kStopped;
  if (name == "died") return Outcome::kDied;
  return Outcome::kRunning;
}

const char* StateName(FileState state) {
  switch (state) {
    case FileState::kPending:
      return "pending";
    case FileState::kReplaced:
      return "replaced";
    case FileState::kRestored:
      return "restored";
    case FileState::kLeftAlone:
      return "left alone";
  }
  return "pending";
}

// A run's line; a journal before version 4 (read, not upgraded) has no dropped runs.
std::string RunColumns(int version) {
  return std::string(
             "SELECT r.id, r.started_ms, r.ended_ms, r.face, r.folder, r.target, r.outcome, "
             "r.undone, r.stored_bytes, (SELECT count(*) FROM files f WHERE f.run = r.id AND "
             "f.state <> 'pending' OR f.run = r.id AND r.outcome = 'died'), (SELECT count(*) FROM "
             "files f WHERE f.run = r.id AND f.state <> 'restored'), r.session, (SELECT pid FROM "
             "sessions s WHERE s.token = r.session), ") +
         (version >= 4 ? "r.dropped_ms, r.dropped_files" : "NULL, NULL") + " FROM runs r ";
}

RunInfo RunFrom(Statement& s) {
  RunInfo info;
  info.id = s.Int(0);
  info.startedMs = s.Int(1);
  info.endedMs = s.IsNull(2) ? 0 : s.Int(2);
  info.face = s.Bytes(3) == "window" ? Face::kWindow : Face::kCommandLine;
  info.folder = s.Bytes(4);
  info.target = s.Bytes(5);
  info.outcome = OutcomeFrom(s.Bytes(6));
  info.undone = s.Int(7) == 1;
  info.partlyUndone = s.Int(7) == 2;
  info.storedBytes = s.Int(8);
  info.filesChanged = s.Int(9);
  info.filesLeft = s.Int(10);
  if (!s.IsNull(13)) {
    info.droppedMs = s.Int(13);
    info.filesChanged = s.Int(14);
    info.filesLeft = 0;
  }
  return info;
}

}  // namespace

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kRunning:
      return "running";
    case Outcome::kFinished:
      return "finished";
    case Outcome::kStopped:
      return "stopped";
    case Outcome::kDied:
      return "died";
  }
  return "running";
}

const char* FaceName(Face face) { return face == Face::kWindow ? "window" : "command line"; }

std::string DefaultJournalPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string base;
  // Relative values are to be ignored, as if unset.
  if (state != nullptr && state[0] == '/') {
    base = state;
  } else {
    const std::string home = platform::HomeFolder();
    if (home.empty()) return std::string();
    base = home + "/.local/state";
  }
  return base + "/txtenc/journal.db";
}

std::unique_ptr<Journal> Journal::Open(const std::string& path, std::string* error,
                                       const Limits& limits) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<Journal> {
    if (error != nullptr) *error = why;
    return nullptr;
  };
  if (path.empty()) return fail("no place for the journal: neither XDG_STATE_HOME nor HOME is set");
  const std::string folder = platform::FolderOf(path);
  // The originals are the user's text: only the user may read them.
  const auto cannotMake = [&](const std::string& made) {
    return fail(DescribeFailure("cannot make the folder " + made, std::strerror(errno)));
  };
  if (!platform::MakeFolders(folder, 0700)) return cannotMake(folder);
  // A folder made earlier by hand may be wider open; the journal's own is not.
  platform::RestrictToOwner(folder);
  for (const char* sub : {"/sessions", "/originals", "/locks"}) {
    if (!platform::MakeFolders(folder + sub, 0700)) return cannotMake(folder + sub);
  }
  std::unique_ptr<Journal> journal = OpenDatabase(path, false, error);
  if (!journal) return nullptr;
  journal->limits_ = limits;
  sqlite3_busy_timeout(journal->db_, limits.busyTimeoutMs);
  std::string why;
  if (!journal->StartSession(&why)) return fail("cannot write " + path + ": " + why);
  journal->CleanUpAfterDeadSessions();
  journal->RemoveOrphanPacks();
  return journal;
}

std::unique_ptr<Journal> Journal::OpenToRead(const std::string& path, std::string* error) {
  if (error != nullptr) error->clear();
  if (path.empty()) return nullptr;
  return OpenDatabase(path, true, error);
}

std::unique_ptr<Journal> Journal::OpenDatabase(const std::string& path, bool readOnly,
                                               std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<Journal> {
    if (error != nullptr) *error = why;
    return nullptr;
  };
  std::unique_ptr<Journal> journal(new Journal());
  journal->statements_ = std::make_unique<StatementCache>();
  journal->path_ = path;
  journal->folder_ = platform::FolderOf(path);
  journal->readOnly_ = readOnly;
  const bool there = platform::StatusOf(path).kind == platform::PathKind::kFile;
  if (readOnly && !there) {
    // Nothing to list, unless originals are kept for a database that went missing.
    std::vector<std::int64_t> orphans;
    std::string why;
    if (!journal->CheckPacks(&orphans, &why)) return fail(why);
    return nullptr;
  }
  const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                    SQLITE_OPEN_FULLMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &journal->db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    const std::string why = journal->db_ ? sqlite3_errmsg(journal->db_) : sqlite3_errstr(rc);
    return fail("cannot open " + path + ": " + why);
  }
  sqlite3_busy_timeout(journal->db_, Limits{}.busyTimeoutMs);
  sqlite3_extended_result_codes(journal->db_, 1);
  std::string why;
  // Write-ahead logging lets a run write while others read and list; one commit
  // costs one flush of the log. synchronous=FULL makes that flush part of every
  // commit, so a file's original is on disk when the commit returns, before the
  // file is renamed over: NORMAL would let a power loss take back commits that
  // were already acted on. auto_vacuum gives the space of dropped runs back.
  // The log is cut back to 64 MiB after each checkpoint, whatever one big group left.
  // The schema's references hold: a file's record never outlives its run's.
  if (!readOnly && (!journal->Exec("PRAGMA auto_vacuum = INCREMENTAL", &why) ||
                    !journal->Exec("PRAGMA journal_mode = WAL", &why) ||
                    !journal->Exec("PRAGMA synchronous = FULL", &why) ||
                    !journal->Exec("PRAGMA journal_size_limit = 67108864", &why) ||
                    !journal->Exec("PRAGMA wal_autocheckpoint = 16384", &why))) {
    return fail(DescribeFailure("cannot use " + path, why));
  }
  if (!journal->Exec("PRAGMA foreign_keys = ON", &why)) {
    return fail(DescribeFailure("cannot use " + path, why));
  }
  if (!readOnly) {
    Statement mode(journal->db_, "PRAGMA journal_mode");
    if (mode.Step() != SQLITE_ROW || mode.Bytes(0) != "wal") {
      return fail("cannot use " + path + ": write-ahead logging is not available there");
    }
  }
  // A reader's snapshot, or the writer's lock, for the checks and the version.
  std::optional<Transaction> tx;
  if (readOnly) {
    if (!journal->Exec("BEGIN", &why)) return fail(DescribeFailure("cannot read " + path, why));
  } else {
    tx.emplace(journal->db_);
    if (!tx->active()) {
      return fail(DescribeFailure("cannot write " + path, sqlite3_errmsg(journal->db_)));
    }
  }
  Statement version(journal->db_, "PRAGMA user_version");
  if (version.Step() != SQLITE_ROW) {
    return fail(path + " is damaged or not a journal (" + sqlite3_errmsg(journal->db_) +
                "): it is left as it is, with the originals beside it");
  }
  const std::int64_t found = version.Int(0);
  if (found > kSchemaVersion) {
    return fail(path + " was made by a newer txtenc (journal version " + std::to_string(found) +
                ")");
  }
  journal->version_ = static_cast<int>(found);
  if (found == 0) {
    // A new database: fine, unless packs of originals show that one was there.
    std::vector<std::int64_t> orphans;
    if (!journal->CheckPacks(&orphans, &why)) return fail(why);
  } else {
    // Nothing in a journal is used unchecked: a damaged database could name the
    // wrong file, or hide a run whose originals would then be dropped.
    Statement check(journal->db_, "PRAGMA quick_check(1)");
    const int step = check.Step();
    if (step != SQLITE_ROW || check.Bytes(0) != "ok") {
      std::string detail = step == SQLITE_ROW ? check.Bytes(0) : sqlite3_errmsg(journal->db_);
      std::replace(detail.begin(), detail.end(), '\n', ' ');  // one line
      return fail(path + " is damaged (" + detail +
                  "): it is left as it is, with the originals beside it; move both away to "
                  "start a new journal");
    }
  }
  if (readOnly) {
    journal->Exec("COMMIT");
    return journal;
  }
  if (found < kSchemaVersion) {
    if (!MakeOrUpgradeSchema(journal->db_, static_cast<int>(found), &why)) {
      return fail(DescribeFailure("cannot write " + path, why));
    }
    journal->version_ = kSchemaVersion;
  }
  if (!MakeIndexes(journal->db_, &why)) {
    return fail(DescribeFailure("cannot write " + path, why));
  }
  if (!tx->Commit()) {
    return fail(DescribeFailure("cannot write " + path, sqlite3_errmsg(journal->db_)));
  }
  return journal;
}

Journal::~Journal() {
  if (db_ != nullptr && !session_.empty()) {
    Transaction tx(db_);
    Statement(db_, "DELETE FROM sessions WHERE token = ?").BindText(1, session_).Run();
    // Temporaries this session left are its own (a replacement that was cut short
    // removes its temporary itself), so nothing remains to be cleaned.
    Statement(db_, "DELETE FROM temporaries WHERE session = ?").BindText(1, session_).Run();
    Statement(db_, "DELETE FROM temporary_folders WHERE session = ?").BindText(1, session_).Run();
    if (tx.Commit()) platform::RemoveFile(LockPathFor(session_));
    GiveUpRoom();
  }
  trees_.clear();
  lock_.reset();
  statements_.reset();
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

bool Journal::Exec(const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  if (error != nullptr) *error = message != nullptr ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return false;
}

std::string Journal::LockPathFor(const std::string& token) const {
  return folder_ + "/sessions/" + token + ".lock";
}

std::string Journal::RunLockPathFor(std::int64_t run) const {
  return folder_ + "/locks/run-" + std::to_string(run) + ".lock";
}

std::string Journal::PackPathFor(std::int64_t run) const {
  return folder_ + "/originals/" + std::to_string(run) + ".zst";
}

bool Journal::StartSession(std::string* error) {
  const std::string token = platform::RandomHex(16);
  // The lock first, the row second: whoever sees the row finds the lock held.
  lock_ = platform::FileLock::TryAcquire(LockPathFor(token));
  if (!lock_) {
    *error = "cannot make a lock file in " + folder_ + "/sessions";
    return false;
  }
  Transaction tx(db_);
  if (!tx.active() ||
      !Statement(db_, "INSERT INTO sessions(token, pid, started_ms) VALUES(?, ?, ?)")
           .BindText(1, token)
           .Bind(2, ::getpid())
           .Bind(3, NowMs())
           .Run() ||
      !tx.Commit()) {
    *error = sqlite3_errmsg(db_);
    lock_.reset();
    platform::RemoveFile(LockPathFor(token));
    return false;
  }
  session_ = token;
  // Enough for the last records of a run with its largest group: should the room
  // not be had (a disk full already), the run goes on without it.
  constexpr std::int64_t kRoomBytes = 256 * 1024;
  platform::ReserveFile(RoomPathFor(token), kRoomBytes);
  return true;
}

bool Journal::IsSessionAlive(const std::string& token, std::int64_t pid) {
  if (token == session_) return true;
  switch (platform::ProbeLock(LockPathFor(token))) {
    case platform::LockProbe::kFree:
      return false;
    case platform::LockProbe::kHeld:
      return true;
    case platform::LockProbe::kMissing:
      // Removed by hand, or the session is only now making it: its process decides.
      break;
  }
  return platform::ProcessExists(static_cast<pid_t>(pid));
}

std::vector<RunInfo> Journal::Runs() {
  std::vector<RunInfo> runs;
  std::vector<std::size_t> diedNow;  // found dead, not yet cleaned up after
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Statement s(db_, (RunColumns(version_) + "ORDER BY r.id DESC").c_str());
    while (s.Step() == SQLITE_ROW) {
      runs.push_back(RunFrom(s));
      // Not yet cleaned up after (only a run or an undo does that), but gone all the
      // same.
      if (runs.back().outcome == Outcome::kRunning &&
          (s.IsNull(12) || !IsSessionAlive(s.Bytes(11), s.Int(12)))) {
        runs.back().outcome = Outcome::kDied;
        diedNow.push_back(runs.size() - 1);
      }
    }
  }
  // A run killed after a group's renames and before their record has those files
  // pending, and the groups kept ahead too: they count as they will once it is
  // cleaned up, by what each file holds now (read with the journal free).
  for (std::size_t k : diedNow) {
    if (runs[k].droppedMs == 0) runs[k].filesChanged += PendingNotOriginal(runs[k].id);
  }
  return runs;
}

std::optional<RunInfo> Journal::FindRun(std::int64_t id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Statement s(db_, (RunColumns(version_) + "WHERE r.id = ?").c_str());
  s.Bind(1, id);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  return RunFrom(s);
}

bool Journal::IsRunGoing(std::int64_t id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Statement s(db_,
              "SELECT r.session, r.outcome, (SELECT pid FROM sessions s WHERE s.token = "
              "r.session) FROM runs r WHERE r.id = ?");
  s.Bind(1, id);
  if (s.Step() != SQLITE_ROW || s.Bytes(1) != "running") return false;
  return !s.IsNull(2) && IsSessionAlive(s.Bytes(0), s.Int(2));
}

std::string Journal::TakeNotice() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return std::exchange(notice_, std::string());
}

void Journal::AddNotice(const std::string& line) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!notice_.empty()) notice_ += '\n';
  notice_ += line;
}

void Journal::NoteKeepFailure(const std::string& why) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (keepFailureNoted_) return;
  keepFailureNoted_ = true;
  AddNotice("originals could not be kept, and their files were left as they were: " + why);
}

std::string Journal::RoomPathFor(const std::string& token) const {
  return folder_ + "/sessions/" + token + ".room";
}

bool Journal::GiveUpRoom() {
  return !session_.empty() && platform::RemoveFile(RoomPathFor(session_));
}

std::unique_ptr<platform::FileLock> Journal::LockRun(std::int64_t run, int* error) {
  return platform::FileLock::TryAcquire(RunLockPathFor(run), error);
}

bool Journal::HoldTree(const std::string& folder, std::string* error) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (trees_.count(folder) != 0) return true;
  const std::string lockPath = folder_ + "/locks/tree-" + ToHex(Sha256(folder)) + ".lock";
  int why = 0;
  std::unique_ptr<platform::FileLock> held = platform::FileLock::TryAcquire(lockPath, &why);
  if (!held) {
    if (error != nullptr) {
      *error = why == EWOULDBLOCK ? "another txtenc is converting or undoing " + folder +
                                        " (try again once it ends)"
                                  : "cannot lock " + lockPath + ": " + std::strerror(why);
    }
    return false;
  }
  trees_.emplace(folder, std::move(held));
  return true;
}

std::unique_ptr<RunRecorder> Journal::BeginRun(Face face, const std::string& folder,
                                               const std::string& target, std::string* error) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!HoldTree(folder, error)) return nullptr;
  EnforceLimits();
  Transaction tx(db_);
  if (tx.active() &&
      Statement(db_,
                "INSERT INTO runs(session, face, folder, target, started_ms) VALUES(?, ?, ?, ?, ?)")
          .BindText(1, session_)
          .BindText(2, FaceName(face))
          .BindBlob(3, folder)
          .BindText(4, target)
          .Bind(5, NowMs())
          .Run()) {
    const std::int64_t id = sqlite3_last_insert_rowid(db_);
    if (tx.Commit()) {
      std::unique_ptr<RunRecorder> recorder(new RunRecorder(*this, id));
      // The pack is opened now, before the run's files take what the limit on open
      // files allows; should this fail, the first group opens it again.
      recorder->pack_ = platform::AppendFile::Open(PackPathFor(id));
      return recorder;
    }
  }
  if (error != nullptr) *error = DescribeFailure("cannot write " + path_, sqlite3_errmsg(db_));
  return nullptr;
}

std::vector<FileToUndo> Journal::FilesToUndo(std::int64_t run) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<FileToUndo> files;
  Statement s(db_,
              "SELECT id, path FROM files WHERE run = ? AND state <> 'restored' "
              "ORDER BY seq DESC, id DESC");
  s.Bind(1, run);
  while (s.Step() == SQLITE_ROW) files.push_back({s.Int(0), s.Bytes(1)});
  return files;
}

std::vector<std::pair<std::string, platform::FileTime>> Journal::FolderTimes(std::int64_t run) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<std::pair<std::string, platform::FileTime>> folders;
  if (version_ < 4) return folders;
  Statement s(db_, "SELECT path, mtime_s, mtime_ns FROM run_folders WHERE run = ?");
  s.Bind(1, run);
  while (s.Step() == SQLITE_ROW) folders.push_back({s.Bytes(0), {s.Int(1), s.Int(2)}});
  return folders;
}

std::optional<FileRecord> Journal::LoadFile(std::int64_t rowId) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Undo opens its journal to write, which upgrades an older one: pack_skip is there.
  Statement s(db_,
              "SELECT path, original, original_size, original_sha256, written_sha256, run, "
              "pack_offset, pack_length, mtime_s, mtime_ns, folder_device, folder_inode, "
              "folder_fs, pack_skip FROM files WHERE id = ?");
  s.Bind(1, rowId);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  FileRecord record;
  record.rowId = rowId;
  record.path = s.Bytes(0);
  record.originalHash = s.Bytes(3);
  record.writtenHash = s.Bytes(4);
  record.modified = {s.Int(8), s.Int(9)};
  if (!s.IsNull(10) && !s.IsNull(11)) {
    record.folder = platform::FolderId{static_cast<std::uint64_t>(s.Int(10)),
                                       static_cast<std::uint64_t>(s.Int(11))};
    if (!s.IsNull(12)) record.folderFileSystem = static_cast<std::uint64_t>(s.Int(12));
  }
  const std::int64_t size = s.Int(2);
  std::optional<std::string> original;
  if (size < 0) {
    // damaged: no original
  } else if (s.IsNull(7)) {
    original = Decompress(s.Bytes(1), static_cast<std::size_t>(size));
  } else if (s.IsNull(13)) {
    if (s.Int(7) >= 0) {
      const std::optional<std::string> frame = platform::ReadFileRange(
          PackPathFor(s.Int(5)), s.Int(6), static_cast<std::size_t>(s.Int(7)));
      if (frame) original = Decompress(*frame, static_cast<std::size_t>(size));
    }
  } else {
    const std::string* shared = SharedFrame(s.Int(5), s.Int(6), s.Int(7));
    const std::int64_t skip = s.Int(13);
    if (shared != nullptr && skip >= 0 && skip <= static_cast<std::int64_t>(shared->size()) &&
        size <= static_cast<std::int64_t>(shared->size()) - skip) {
      original = shared->substr(static_cast<std::size_t>(skip), static_cast<std::size_t>(size));
    }
  }
  if (original && Sha256(*original) == record.originalHash) {
    record.original = std::move(*original);
    record.originalIntact = true;
  }
  return record;
}

const std::string* Journal::SharedFrame(std::int64_t run, std::int64_t offset,
                                        std::int64_t length) {
  // Only a frame read whole is remembered: one that could not be read (no memory
  // for it, say) is tried again for the next of its files.
  SharedFrameCache& cache = sharedFrame_;
  if (cache.bytes && cache.run == run && cache.offset == offset && cache.length == length) {
    return &*cache.bytes;
  }
  cache = SharedFrameCache{};
  if (length < 0) return nullptr;
  const std::optional<std::string> frame =
      platform::ReadFileRange(PackPathFor(run), offset, static_cast<std::size_t>(length));
  if (frame) cache.bytes = DecompressWhole(*frame, kJoinedFrameLimit);
  if (!cache.bytes) return nullptr;
  cache.run = run;
  cache.offset = offset;
  cache.length = length;
  return &*cache.bytes;
}

bool Journal::RecordUndo(std::span<const UndoStep> steps, const std::string* noteTemporary,
                         std::optional<std::int64_t> endOfRun, bool lost) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Transaction tx(db_);
  if (!tx.active()) return false;
  for (const UndoStep& step : steps) {
    if (!Statement(db_, "UPDATE files SET state = ? WHERE id = ?")
             .BindText(1, StateName(step.state))
             .Bind(2, step.row)
             .Run()) {
      return false;
    }
    for (const std::string& temp : step.forget) ForgetTemporary(temp);
  }
  if (noteTemporary != nullptr && !NoteTemporary(*noteTemporary)) return false;
  // Undone only once every file holds its original again; else in part, and the
  // files left can be tried again.
  if (endOfRun &&
      !Statement(db_,
                 "UPDATE runs SET undone = CASE WHEN ?2 OR EXISTS(SELECT 1 FROM files WHERE "
                 "run = ?1 AND state <> 'restored') THEN 2 ELSE 1 END WHERE id = ?1")
           .Bind(1, *endOfRun)
           .Bind(2, lost ? 1 : 0)
           .Run()) {
    return false;
  }
  return tx.Commit();
}

bool Journal::NoteTemporary(const std::string& path) {
  // Whoever cleans up may work in another folder: only a whole path will do.
  const std::string whole = WholePath(path);
  return !whole.empty() && NoteWholeTemporary(whole);
}

bool Journal::NoteWholeTemporary(const std::string& whole) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return Statement(db_, *statements_,
                   "INSERT OR REPLACE INTO temporaries(path, session) VALUES(?, ?)")
      .BindBlob(1, whole)
      .BindText(2, session_)
      .Run();
}

bool Journal::NoteTemporaryFolder(const std::string& folder) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return Statement(db_, *statements_,
                   "INSERT OR IGNORE INTO temporary_folders(path, session) VALUES(?, ?)")
      .BindBlob(1, folder)
      .BindText(2, session_)
      .Run();
}

void Journal::ForgetTemporary(const std::string& path) { ForgetWholeTemporary(WholePath(path)); }

void Journal::ForgetWholeTemporary(const std::string& whole) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Statement(db_, *statements_, "DELETE FROM temporaries WHERE path = ?").BindBlob(1, whole).Run();
}

}  // namespace txtenc::journal
