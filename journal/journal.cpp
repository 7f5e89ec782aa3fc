#include "journal/journal.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>

#include "journal/compress.h"
#include "journal/sha256.h"
#include "platform/append_file.h"
#include "platform/dir_search.h"
#include "platform/file_lock.h"
#include "platform/file_status.h"
#include "platform/paths.h"

namespace txtenc::journal {
namespace {

// 2: originals kept by groups live in a pack file per run (files.pack_offset and
// pack_length); 1 kept every original in files.original.
// 3: each file's record names the folder it was written in (files.folder_device and
// folder_inode), so that undo writes in that folder or not at all.
constexpr int kSchemaVersion = 3;

// Each replaced file's record costs its stored original plus about this much.
constexpr std::int64_t kRecordOverhead = 160;

// The schema. Paths and folders are stored as BLOBs: they are the file system's
// bytes, which need not be UTF-8.
constexpr const char* kSchema = R"sql(
CREATE TABLE sessions(
  token TEXT PRIMARY KEY,
  pid INTEGER NOT NULL,
  started_ms INTEGER NOT NULL);
CREATE TABLE runs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session TEXT NOT NULL,
  face TEXT NOT NULL CHECK(face IN ('window', 'command line')),
  folder BLOB NOT NULL,
  target TEXT NOT NULL,
  started_ms INTEGER NOT NULL,
  ended_ms INTEGER,
  outcome TEXT NOT NULL DEFAULT 'running'
    CHECK(outcome IN ('running', 'finished', 'stopped', 'died')),
  undone INTEGER NOT NULL DEFAULT 0,
  stored_bytes INTEGER NOT NULL DEFAULT 0);
CREATE TABLE files(
  id INTEGER PRIMARY KEY,
  run INTEGER NOT NULL REFERENCES runs(id),
  seq INTEGER NOT NULL,
  path BLOB NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending'
    CHECK(state IN ('pending', 'replaced', 'restored', 'left alone')),
  original BLOB NOT NULL,
  original_size INTEGER NOT NULL,
  original_sha256 BLOB NOT NULL,
  mode INTEGER NOT NULL,
  owner INTEGER NOT NULL,
  grp INTEGER NOT NULL,
  device INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  mtime_s INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  written_size INTEGER NOT NULL,
  written_sha256 BLOB NOT NULL,
  written_device INTEGER,
  written_inode INTEGER,
  written_mtime_s INTEGER,
  written_mtime_ns INTEGER,
  stored_bytes INTEGER NOT NULL,
  pack_offset INTEGER,
  pack_length INTEGER,
  folder_device INTEGER,
  folder_inode INTEGER);
CREATE INDEX files_by_run ON files(run, seq);
CREATE TABLE temporaries(
  path BLOB PRIMARY KEY,
  session TEXT NOT NULL);
)sql";

// From version 1: its originals stay where they are.
constexpr const char* kUpgradeFrom1 = R"sql(
ALTER TABLE files ADD COLUMN pack_offset INTEGER;
ALTER TABLE files ADD COLUMN pack_length INTEGER;
)sql";

// From version 2: older records name no folder.
constexpr const char* kUpgradeFrom2 = R"sql(
ALTER TABLE files ADD COLUMN folder_device INTEGER;
ALTER TABLE files ADD COLUMN folder_inode INTEGER;
)sql";

// The path with its folder resolved to a whole path (the name itself need not exist);
// empty when the folder cannot be resolved.
std::string WholePath(const std::string& path) { return RealFolders().WholePath(path); }

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The statements a run repeats for every file, prepared once per connection (each
// preparing parses the SQL anew). Used under the journal's lock.
class StatementCache {
 public:
  ~StatementCache() { Clear(); }
  // The prepared statement for `sql`, a string literal (its address is the key);
  // null when it cannot be prepared.
  sqlite3_stmt* Take(sqlite3* db, const char* sql) {
    sqlite3_stmt*& stmt = statements_[sql];
    if (stmt == nullptr &&
        sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      stmt = nullptr;
    }
    sqlite3_stmt* taken = stmt;
    stmt = nullptr;  // in use: a nested use of the same SQL prepares its own
    return taken;
  }
  void Give(const char* sql, sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    sqlite3_stmt*& slot = statements_[sql];
    if (slot == nullptr) {
      slot = stmt;
    } else {
      sqlite3_finalize(stmt);
    }
  }
  void Clear() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
  }

 private:
  std::map<const char*, sqlite3_stmt*> statements_;
};

namespace {

// One prepared statement, finalized (or given back to its cache, reset) on every
// path out.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  Statement(sqlite3* db, StatementCache& cache, const char* sql)
      : stmt_(cache.Take(db, sql)), cache_(&cache), sql_(sql) {}
  ~Statement() {
    if (cache_ != nullptr && stmt_ != nullptr) {
      cache_->Give(sql_, stmt_);
    } else {
      sqlite3_finalize(stmt_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  Statement& Bind(int i, std::int64_t v) {
    if (stmt_) sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& BindText(int i, std::string_view v) {
    if (stmt_) sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // The bytes must stay as they are until the statement has run.
  Statement& BindBlobInPlace(int i, std::string_view v) {
    if (stmt_) sqlite3_bind_blob64(stmt_, i, v.data(), v.size(), SQLITE_STATIC);
    return *this;
  }
  Statement& BindOptional(int i, std::optional<std::int64_t> v) {
    if (stmt_) {
      if (v) {
        sqlite3_bind_int64(stmt_, i, *v);
      } else {
        sqlite3_bind_null(stmt_, i);
      }
    }
    return *this;
  }
  Statement& BindBlob(int i, std::string_view v) {
    if (stmt_) {
      sqlite3_bind_blob64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT);
    }
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  bool Run() { return Step() == SQLITE_DONE; }
  std::int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  bool IsNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string Bytes(int col) {
    const void* p = sqlite3_column_blob(stmt_, col);
    const int n = sqlite3_column_bytes(stmt_, col);
    return p == nullptr ? std::string()
                        : std::string(static_cast<const char*>(p), static_cast<std::size_t>(n));
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  StatementCache* cache_ = nullptr;
  const char* sql_ = nullptr;
};

// A write transaction, taken at once (BEGIN IMMEDIATE) so that two writers never
// deadlock on upgrading a read lock; rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {
    active_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~Transaction() {
    if (active_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  bool active() const { return active_; }
  bool Commit() {
    if (!active_) return false;
    active_ = false;
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }

 private:
  sqlite3* db_;
  bool active_ = false;
};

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

constexpr const char* kRunColumns =
    "SELECT r.id, r.started_ms, r.ended_ms, r.face, r.folder, r.target, r.outcome, r.undone, "
    "r.stored_bytes, (SELECT count(*) FROM files f WHERE f.run = r.id AND f.state <> 'pending' "
    "OR f.run = r.id AND r.outcome = 'died') FROM runs r ";

RunInfo RunFrom(Statement& s) {
  RunInfo info;
  info.id = s.Int(0);
  info.startedMs = s.Int(1);
  info.endedMs = s.IsNull(2) ? 0 : s.Int(2);
  info.face = s.Bytes(3) == "window" ? Face::kWindow : Face::kCommandLine;
  info.folder = s.Bytes(4);
  info.target = s.Bytes(5);
  info.outcome = OutcomeFrom(s.Bytes(6));
  info.undone = s.Int(7) != 0;
  info.storedBytes = s.Int(8);
  info.filesChanged = s.Int(9);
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
  std::unique_ptr<Journal> journal(new Journal());
  journal->statements_ = std::make_unique<StatementCache>();
  journal->path_ = path;
  journal->folder_ = platform::FolderOf(path);
  journal->limits_ = limits;
  // The originals are the user's text: only the user may read them.
  if (!platform::MakeFolders(journal->folder_, 0700)) {
    return fail("cannot make the folder " + journal->folder_);
  }
  // A folder made earlier by hand may be wider open; the journal's own is not.
  platform::RestrictToOwner(journal->folder_);
  for (const char* sub : {"/sessions", "/originals"}) {
    if (!platform::MakeFolders(journal->folder_ + sub, 0700)) {
      return fail("cannot make the folder " + journal->folder_ + sub);
    }
  }
  const int rc =
      sqlite3_open_v2(path.c_str(), &journal->db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const std::string why = journal->db_ ? sqlite3_errmsg(journal->db_) : sqlite3_errstr(rc);
    return fail("cannot open " + path + ": " + why);
  }
  sqlite3_busy_timeout(journal->db_, limits.busyTimeoutMs);
  sqlite3_extended_result_codes(journal->db_, 1);
  std::string why;
  // Write-ahead logging lets a run write while others read and list; one commit
  // costs one flush of the log. synchronous=FULL makes that flush part of every
  // commit, so a file's original is on disk when the commit returns, before the
  // file is renamed over: NORMAL would let a power loss take back commits that
  // were already acted on. auto_vacuum gives the space of dropped runs back.
  // The log is cut back to 64 MiB after each checkpoint, whatever one big group left.
  if (!journal->Exec("PRAGMA auto_vacuum = INCREMENTAL", &why) ||
      !journal->Exec("PRAGMA journal_mode = WAL", &why) ||
      !journal->Exec("PRAGMA synchronous = FULL", &why) ||
      !journal->Exec("PRAGMA journal_size_limit = 67108864", &why) ||
      !journal->Exec("PRAGMA wal_autocheckpoint = 16384", &why)) {
    return fail("cannot use " + path + ": " + why);
  }
  {
    Statement mode(journal->db_, "PRAGMA journal_mode");
    if (mode.Step() != SQLITE_ROW || mode.Bytes(0) != "wal") {
      return fail("cannot use " + path + ": write-ahead logging is not available there");
    }
  }
  {
    Transaction tx(journal->db_);
    if (!tx.active()) return fail("cannot write " + path + ": " + sqlite3_errmsg(journal->db_));
    Statement version(journal->db_, "PRAGMA user_version");
    if (version.Step() != SQLITE_ROW)
      return fail("cannot read " + path + ": " + sqlite3_errmsg(journal->db_));
    const std::int64_t found = version.Int(0);
    if (found > kSchemaVersion) {
      return fail(path + " was made by a newer txtenc (journal version " + std::to_string(found) +
                  ")");
    }
    if (found < kSchemaVersion) {
      if ((found == 0 && !journal->Exec(kSchema, &why)) ||
          (found == 1 && !journal->Exec(kUpgradeFrom1, &why)) ||
          (found >= 1 && found <= 2 && !journal->Exec(kUpgradeFrom2, &why)) ||
          !journal->Exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str(),
                         &why)) {
        return fail("cannot write " + path + ": " + why);
      }
    }
    if (!tx.Commit()) return fail("cannot write " + path + ": " + sqlite3_errmsg(journal->db_));
  }
  if (!journal->StartSession(&why)) return fail("cannot write " + path + ": " + why);
  journal->CleanUpAfterDeadSessions();
  journal->RemoveOrphanPacks();
  return journal;
}

Journal::~Journal() {
  if (db_ != nullptr && !session_.empty()) {
    Transaction tx(db_);
    Statement(db_, "DELETE FROM sessions WHERE token = ?").BindText(1, session_).Run();
    // Temporaries this session left are its own (a replacement that was cut short
    // removes its temporary itself), so nothing remains to be cleaned.
    Statement(db_, "DELETE FROM temporaries WHERE session = ?").BindText(1, session_).Run();
    if (tx.Commit()) platform::RemoveFile(LockPathFor(session_));
  }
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

// A pack whose run is gone: its records were dropped but the process ended before
// the file was removed (a pack is made only after its run's record is committed).
void Journal::RemoveOrphanPacks() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<std::int64_t> orphans;
  platform::DirSearch search;
  platform::FindData entry;
  for (bool more = search.FindFirst(folder_ + "/originals/*.zst", &entry); more;
       more = search.FindNext(&entry)) {
    const std::string id = entry.name.substr(0, entry.name.size() - 4);
    if (entry.kind != platform::EntryKind::kFile || id.empty() || id.size() > 18 ||
        id.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    Statement s(db_, "SELECT 1 FROM runs WHERE id = ?");
    s.Bind(1, std::stoll(id));
    if (s.Step() == SQLITE_DONE) orphans.push_back(std::stoll(id));
  }
  for (std::int64_t run : orphans) platform::RemoveFile(PackPathFor(run));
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
  return true;
}

void Journal::CleanUpAfterDeadSessions() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Transaction tx(db_);
  if (!tx.active()) return;
  std::vector<std::string> dead;
  {
    Statement s(db_, "SELECT token FROM sessions");
    while (s.Step() == SQLITE_ROW) {
      const std::string token = s.Bytes(0);
      if (token != session_ && !platform::IsLockHeld(LockPathFor(token))) dead.push_back(token);
    }
  }
  for (const std::string& token : dead) {
    {
      Statement s(db_, "SELECT path FROM temporaries WHERE session = ?");
      s.BindText(1, token);
      // Only what the session recorded, each named before it was made.
      while (s.Step() == SQLITE_ROW) platform::RemoveFile(s.Bytes(0));
    }
    Statement(db_, "DELETE FROM temporaries WHERE session = ?").BindText(1, token).Run();
    Statement(db_, "UPDATE runs SET outcome = 'died' WHERE session = ? AND outcome = 'running'")
        .BindText(1, token)
        .Run();
    Statement(db_, "DELETE FROM sessions WHERE token = ?").BindText(1, token).Run();
  }
  // Runs left running by a session that is gone, however that came about.
  Statement(db_,
            "UPDATE runs SET outcome = 'died' WHERE outcome = 'running' AND "
            "session NOT IN (SELECT token FROM sessions)")
      .Run();
  // The last files of a run that died may or may not have been renamed: settle it
  // by what the files hold now. A file holding neither the original nor what the
  // run wrote stays pending, and undo leaves it alone as changed since.
  struct Pending {
    std::int64_t row;
    std::string path, originalHash, writtenHash;
  };
  std::vector<Pending> pending;
  {
    Statement s(db_,
                "SELECT f.id, f.path, f.original_sha256, f.written_sha256 FROM files f JOIN runs r "
                "ON f.run = r.id WHERE f.state = 'pending' AND r.outcome <> 'running'");
    while (s.Step() == SQLITE_ROW)
      pending.push_back({s.Int(0), s.Bytes(1), s.Bytes(2), s.Bytes(3)});
  }
  for (const Pending& p : pending) {
    if (platform::LinkStatusOf(p.path).kind != platform::PathKind::kFile) continue;
    const platform::FileRead read = platform::ReadRegularFile(p.path);
    if (read.status != platform::ReadStatus::kOk && read.status != platform::ReadStatus::kEmpty)
      continue;
    const std::string hash = Sha256(read.bytes);
    if (hash == p.writtenHash) {
      Statement(db_, "UPDATE files SET state = 'replaced' WHERE id = ?").Bind(1, p.row).Run();
    } else if (hash == p.originalHash) {
      Statement(db_,
                "UPDATE runs SET stored_bytes = stored_bytes - "
                "(SELECT stored_bytes FROM files WHERE id = ?1) WHERE id = "
                "(SELECT run FROM files WHERE id = ?1)")
          .Bind(1, p.row)
          .Run();
      Statement(db_, "DELETE FROM files WHERE id = ?").Bind(1, p.row).Run();
    }
  }
  tx.Commit();
}

void Journal::EnforceLimits() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<std::int64_t> droppedRuns;
  {
    Transaction tx(db_);
    if (!tx.active()) return;
    struct Run {
      std::int64_t id, stored;
      bool running;
    };
    std::vector<Run> runs;
    std::int64_t count = 0;
    std::int64_t total = 0;
    {
      Statement s(db_, "SELECT id, stored_bytes, outcome FROM runs ORDER BY id");
      while (s.Step() == SQLITE_ROW) {
        runs.push_back({s.Int(0), s.Int(1), s.Bytes(2) == "running"});
        ++count;
        total += s.Int(1);
      }
    }
    for (const Run& run : runs) {
      if (count <= limits_.maxRuns && total <= limits_.maxBytes) break;
      if (run.running) continue;  // its files may still be replaced: never drop it
      Statement(db_, "DELETE FROM files WHERE run = ?").Bind(1, run.id).Run();
      Statement(db_, "DELETE FROM runs WHERE id = ?").Bind(1, run.id).Run();
      --count;
      total -= run.stored;
      droppedRuns.push_back(run.id);
    }
    if (!tx.Commit()) return;
  }
  // Only once no record points into them.
  for (std::int64_t run : droppedRuns) platform::RemoveFile(PackPathFor(run));
  if (!droppedRuns.empty()) Exec("PRAGMA incremental_vacuum");
}

std::vector<RunInfo> Journal::Runs() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<RunInfo> runs;
  Statement s(db_, (std::string(kRunColumns) + "ORDER BY r.id DESC").c_str());
  while (s.Step() == SQLITE_ROW) runs.push_back(RunFrom(s));
  return runs;
}

std::optional<RunInfo> Journal::FindRun(std::int64_t id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Statement s(db_, (std::string(kRunColumns) + "WHERE r.id = ?").c_str());
  s.Bind(1, id);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  return RunFrom(s);
}

bool Journal::IsRunGoing(std::int64_t id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Statement s(db_, "SELECT session, outcome FROM runs WHERE id = ?");
  s.Bind(1, id);
  if (s.Step() != SQLITE_ROW || s.Bytes(1) != "running") return false;
  const std::string token = s.Bytes(0);
  return token == session_ || platform::IsLockHeld(LockPathFor(token));
}

std::unique_ptr<RunRecorder> Journal::BeginRun(Face face, const std::string& folder,
                                               const std::string& target, std::string* error) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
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
    if (tx.Commit()) return std::unique_ptr<RunRecorder>(new RunRecorder(*this, id));
  }
  if (error != nullptr) *error = std::string("cannot write ") + path_ + ": " + sqlite3_errmsg(db_);
  return nullptr;
}

std::vector<std::int64_t> Journal::FilesToUndo(std::int64_t run) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<std::int64_t> rows;
  Statement s(db_,
              "SELECT id FROM files WHERE run = ? AND state IN ('pending', 'replaced') "
              "ORDER BY seq DESC, id DESC");
  s.Bind(1, run);
  while (s.Step() == SQLITE_ROW) rows.push_back(s.Int(0));
  return rows;
}

std::optional<FileRecord> Journal::LoadFile(std::int64_t rowId) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Statement s(db_,
              "SELECT path, original, original_size, original_sha256, written_sha256, run, "
              "pack_offset, pack_length, folder_device, folder_inode FROM files WHERE id = ?");
  s.Bind(1, rowId);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  FileRecord record;
  record.rowId = rowId;
  record.path = s.Bytes(0);
  record.originalHash = s.Bytes(3);
  record.writtenHash = s.Bytes(4);
  if (!s.IsNull(8) && !s.IsNull(9)) {
    record.folder = platform::FolderId{static_cast<std::uint64_t>(s.Int(8)),
                                       static_cast<std::uint64_t>(s.Int(9))};
  }
  const std::int64_t size = s.Int(2);
  std::optional<std::string> frame;
  if (s.IsNull(7)) {
    frame = s.Bytes(1);
  } else if (s.Int(7) >= 0) {
    frame = platform::ReadFileRange(PackPathFor(s.Int(5)), s.Int(6),
                                    static_cast<std::size_t>(s.Int(7)));
  }
  if (size >= 0 && frame) {
    std::optional<std::string> original = Decompress(*frame, static_cast<std::size_t>(size));
    if (original && Sha256(*original) == record.originalHash) {
      record.original = std::move(*original);
      record.originalIntact = true;
    }
  }
  return record;
}

bool Journal::RecordUndo(std::span<const UndoStep> steps, const std::string* noteTemporary,
                         std::optional<std::int64_t> undoneRun) {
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
  if (undoneRun &&
      !Statement(db_, "UPDATE runs SET undone = 1 WHERE id = ?").Bind(1, *undoneRun).Run()) {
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

void Journal::ForgetTemporary(const std::string& path) { ForgetWholeTemporary(WholePath(path)); }

void Journal::ForgetWholeTemporary(const std::string& whole) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Statement(db_, *statements_, "DELETE FROM temporaries WHERE path = ?").BindBlob(1, whole).Run();
}

RunRecorder::~RunRecorder() {
  if (!finished_) Finish(Outcome::kStopped);
}

std::vector<RunRecorder::Deferred> RunRecorder::TakeDeferred() {
  std::lock_guard<std::mutex> lock(deferredMutex_);
  return std::exchange(deferred_, {});
}

void RunRecorder::GiveBackDeferred(std::vector<Deferred> taken) {
  std::lock_guard<std::mutex> lock(deferredMutex_);
  taken.insert(taken.end(), std::make_move_iterator(deferred_.begin()),
               std::make_move_iterator(deferred_.end()));
  deferred_ = std::move(taken);
}

// Results waiting for a transaction, taken out for it: put back unless it commits.
class RunRecorder::DeferredBatch {
 public:
  explicit DeferredBatch(RunRecorder& recorder)
      : recorder_(recorder), taken_(recorder.TakeDeferred()) {}
  ~DeferredBatch() {
    if (!committed_) recorder_.GiveBackDeferred(std::move(taken_));
  }
  DeferredBatch(const DeferredBatch&) = delete;
  DeferredBatch& operator=(const DeferredBatch&) = delete;
  bool Apply() { return recorder_.ApplyDeferred(taken_); }
  void Committed() { committed_ = true; }

 private:
  RunRecorder& recorder_;
  std::vector<Deferred> taken_;
  bool committed_ = false;
};

bool RunRecorder::ApplyDeferred(const std::vector<Deferred>& taken) {
  sqlite3* db = journal_.db_;
  for (const Deferred& d : taken) {
    if (d.replaced) {
      if (!Statement(db, *journal_.statements_,
                     "UPDATE files SET state = 'replaced', written_device = ?, written_inode = ?, "
                     "written_mtime_s = ?, written_mtime_ns = ? WHERE id = ?")
               .Bind(1, static_cast<std::int64_t>(d.written.device))
               .Bind(2, static_cast<std::int64_t>(d.written.inode))
               .Bind(3, d.written.mtimeSeconds)
               .Bind(4, d.written.mtimeNanoseconds)
               .Bind(5, d.row)
               .Run()) {
        return false;
      }
    } else {
      if (!Statement(db, *journal_.statements_, "DELETE FROM files WHERE id = ?")
               .Bind(1, d.row)
               .Run() ||
          !Statement(db, *journal_.statements_,
                     "UPDATE runs SET stored_bytes = stored_bytes - ? WHERE id = ?")
               .Bind(1, d.stored)
               .Bind(2, id_)
               .Run()) {
        return false;
      }
    }
    for (const std::string& temp : d.temporaries) {
      // A name made ahead (TemporaryFor) has its whole path at hand.
      std::string whole;
      {
        std::lock_guard<std::mutex> names(namesMutex_);
        const auto known = wholeOf_.find(temp);
        if (known != wholeOf_.end()) {
          whole = std::move(known->second);
          wholeOf_.erase(known);
        }
      }
      if (whole.empty()) {
        journal_.ForgetTemporary(temp);
      } else {
        journal_.ForgetWholeTemporary(whole);
      }
    }
  }
  return true;
}

namespace {

// The original of the file at `path`, read now and checked to be the file the run
// read (`identity`).
// (With `file`, the file in its open folder, recorded under that folder.)
std::optional<KeptOriginal> ReadOriginal(const std::string& path, const platform::FileAt* file,
                                         const platform::FileIdentity& identity, std::string* why) {
  const platform::FileRead original =
      file != nullptr ? platform::ReadRegularFile(*file) : platform::ReadRegularFile(path);
  if ((original.status != platform::ReadStatus::kOk &&
       original.status != platform::ReadStatus::kEmpty) ||
      original.identity != identity) {
    *why = "the file changed while its original was being kept";
    return std::nullopt;
  }
  return file != nullptr ? PrepareOriginal(*file, original, why)
                         : PrepareOriginal(path, original, why);
}

}  // namespace

std::string RealFolders::RealPathOf(const std::string& path) {
  return platform::IsLink(path) ? platform::RealPath(path) : WholePath(path);
}

std::string RealFolders::WholePath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = platform::FolderOf(path);
  auto real = folders_.find(folder);
  if (real == folders_.end()) {
    std::string resolved = platform::RealPath(folder);
    // A whole path too deep to be resolved by path (a run reaches such a folder one
    // name at a time) is taken as it is.
    if (resolved.empty() && folder.size() >= PATH_MAX && folder[0] == '/') resolved = folder;
    real = folders_.emplace(folder, std::move(resolved)).first;
  }
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (real->second.empty() || name.empty()) return std::string();
  return (real->second == "/" ? std::string() : real->second) + "/" + name;
}

std::optional<KeptOriginal> PrepareOriginal(const std::string& path, const platform::FileRead& read,
                                            std::string* why, RealFolders* folders, bool resolve) {
  std::optional<std::string> frame = Compress(read.bytes);
  if (!frame) {
    *why = "out of memory";
    return std::nullopt;
  }
  KeptOriginal kept;
  // Undo may run from any folder, long after any link has changed: the file itself.
  kept.path = !resolve            ? path
              : folders != nullptr ? folders->RealPathOf(path)
                                   : platform::RealPath(path);
  if (kept.path.empty()) {
    *why = "the file vanished while its original was being kept";
    return std::nullopt;
  }
  kept.frame = std::move(*frame);
  kept.originalSize = static_cast<std::int64_t>(read.bytes.size());
  kept.originalHash = Sha256(read.bytes);
  kept.mode = read.mode;
  kept.owner = read.owner;
  kept.group = read.group;
  kept.identity = read.identity;
  kept.stored = static_cast<std::int64_t>(kept.frame.size() + path.size()) + kRecordOverhead;
  return kept;
}

std::optional<KeptOriginal> PrepareOriginal(const platform::FileAt& file,
                                            const platform::FileRead& read, std::string* why) {
  // The path the run reached the file by, folder by folder, and that folder itself.
  std::optional<KeptOriginal> kept = PrepareOriginal(file.Path(), read, why, nullptr, false);
  if (kept && file.folder) kept->folder = file.folder->id();
  return kept;
}

// What a record takes of the journal without its original.
std::int64_t RecordStored(const KeptOriginal& kept) {
  return kept.stored - static_cast<std::int64_t>(kept.frame.size());
}

// Inside a transaction: the file's record, with its original in the record or (when
// `packed`) in the run's pack; its row, or 0.
std::int64_t RunRecorder::Insert(const KeptOriginal& kept, std::int64_t writtenSize,
                                 const std::string& writtenHash, const PackedAt* packed) {
  sqlite3* db = journal_.db_;
  if (!Statement(db, *journal_.statements_,
                 "INSERT INTO files(run, seq, path, original, original_size, original_sha256, "
                 "mode, owner, grp, device, inode, mtime_s, mtime_ns, written_size, "
                 "written_sha256, stored_bytes, pack_offset, pack_length, folder_device, "
                 "folder_inode) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
           .Bind(1, id_)
           .Bind(2, ++seq_)
           .BindBlob(3, kept.path)
           .BindBlobInPlace(4, packed != nullptr ? std::string_view("", 0) : kept.frame)
           .Bind(5, kept.originalSize)
           .BindBlob(6, kept.originalHash)
           .Bind(7, kept.mode)
           .Bind(8, kept.owner)
           .Bind(9, kept.group)
           .Bind(10, static_cast<std::int64_t>(kept.identity.device))
           .Bind(11, static_cast<std::int64_t>(kept.identity.inode))
           .Bind(12, kept.identity.mtimeSeconds)
           .Bind(13, kept.identity.mtimeNanoseconds)
           .Bind(14, writtenSize)
           .BindBlob(15, writtenHash)
           .Bind(16, packed != nullptr ? RecordStored(kept) : kept.stored)
           .BindOptional(17, packed != nullptr ? std::optional(packed->offset) : std::nullopt)
           .BindOptional(18, packed != nullptr ? std::optional(packed->length) : std::nullopt)
           .BindOptional(19, kept.folder ? std::optional(static_cast<std::int64_t>(kept.folder->device))
                                         : std::nullopt)
           .BindOptional(20, kept.folder ? std::optional(static_cast<std::int64_t>(kept.folder->inode))
                                         : std::nullopt)
           .Run()) {
    return 0;
  }
  return sqlite3_last_insert_rowid(db);
}

// Inside a transaction: adds to what the run's records take of the journal.
bool RunRecorder::AddStored(std::int64_t bytes) {
  return Statement(journal_.db_, *journal_.statements_,
                   "UPDATE runs SET stored_bytes = stored_bytes + ? WHERE id = ?")
      .Bind(1, bytes)
      .Bind(2, id_)
      .Run();
}

bool RunRecorder::BeforeTemporary(const platform::ReplaceStep& step, std::string_view newBytes,
                                  std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  sqlite3* db = journal_.db_;
  if (currentRow_ != 0) {
    // The same file again, with a new temporary: the first name was taken.
    std::lock_guard<std::recursive_mutex> lock(journal_.mutex_);
    if (!journal_.NoteTemporary(step.temporaryPath)) return fail(sqlite3_errmsg(db));
    currentTemporaries_.push_back(step.temporaryPath);
    return true;
  }
  if (step.creating) return fail("nothing to keep: the file does not exist");
  std::string why;
  const std::optional<KeptOriginal> kept = ReadOriginal(step.path, step.file, step.identity, &why);
  if (!kept) return fail(why);
  const std::string writtenHash = Sha256(newBytes);

  std::lock_guard<std::recursive_mutex> lock(journal_.mutex_);
  const std::int64_t seqBefore = seq_;
  DeferredBatch deferred(*this);
  Transaction tx(db);
  std::int64_t row = 0;
  if (!tx.active() || !deferred.Apply() || !journal_.NoteTemporary(step.temporaryPath) ||
      (row = Insert(*kept, static_cast<std::int64_t>(newBytes.size()), writtenHash)) == 0 ||
      !AddStored(kept->stored) || !tx.Commit()) {
    seq_ = seqBefore;
    return fail(sqlite3_errmsg(db));
  }
  deferred.Committed();
  currentRow_ = row;
  currentStored_ = kept->stored;
  currentTemporaries_ = {step.temporaryPath};
  return true;
}

bool RunRecorder::NoteNames(const std::vector<std::string>& list, std::size_t from, std::size_t to,
                            bool needFirst, PendingNames* pending) {
  if (reserved_.size() < list.size()) {
    std::lock_guard<std::mutex> names(namesMutex_);
    reserved_.resize(list.size());
  }
  RealFolders folders;  // the list goes folder by folder
  for (std::size_t i = from; i < list.size() && i < to; ++i) {
    if (!reserved_[i].empty()) continue;
    // Beside the file the replacement will replace: a link's target, else the file
    // as listed (the form the replacement names its temporary in).
    std::string target = list[i];
    if (platform::IsLink(target)) {
      target = platform::RealPath(target);
    }
    if (target.empty()) continue;
    const std::string folder = platform::FolderOf(target);
    std::string name =
        (folder == "/" ? std::string() : folder) + "/.txtenc-" + platform::RandomHex(6);
    // Whoever cleans up may work in another folder: the journal notes the whole path.
    std::string whole = folders.WholePath(name);
    if (whole.empty() || !journal_.NoteWholeTemporary(whole)) {
      if (needFirst && i == from) return false;
      continue;
    }
    pending->names.emplace_back(i, std::move(name));
    pending->wholes.push_back(std::move(whole));
  }
  return true;
}

void RunRecorder::PublishNames(PendingNames& pending, std::size_t upTo) {
  std::lock_guard<std::mutex> names(namesMutex_);
  for (std::size_t k = 0; k < pending.names.size(); ++k) {
    wholeOf_[pending.names[k].second] = std::move(pending.wholes[k]);
    reserved_[pending.names[k].first] = std::move(pending.names[k].second);
  }
  namedUpTo_ = std::max(namedUpTo_, upTo);
}

std::optional<std::string> RunRecorder::TemporaryFor(const std::vector<std::string>& list,
                                                     std::size_t index) {
  // Enough names ahead that a batch costs little beside the files it covers.
  constexpr std::size_t kAhead = 256;
  // A name made earlier is looked up under the names' own lock, so that a worker
  // never waits for the journal while a group is being kept. Names are made under
  // both locks: under the journal's alone, reading them is safe.
  {
    std::lock_guard<std::mutex> names(namesMutex_);
    if (index >= list.size()) return std::nullopt;
    if (index < reserved_.size() && !reserved_[index].empty()) return reserved_[index];
  }
  std::lock_guard<std::recursive_mutex> lock(journal_.mutex_);
  if (index >= reserved_.size() || reserved_[index].empty()) {
    PendingNames pending;
    Transaction tx(journal_.db_);
    if (!tx.active() || !NoteNames(list, index, index + kAhead, true, &pending) || !tx.Commit()) {
      return std::nullopt;
    }
    PublishNames(pending, index + kAhead);
  }
  std::lock_guard<std::mutex> names(namesMutex_);
  if (reserved_[index].empty()) return std::nullopt;
  return reserved_[index];
}

bool RunRecorder::KeepGroup(std::span<const GroupEntry> group, std::vector<std::int64_t>* rows,
                            std::string* error, const NamesAhead& namesAhead) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  // One file at a time, its original read (unless made ready), compressed and
  // written to the run's pack before the next is read: a group of big files never
  // sits in memory at once. The originals go to the pack, not into the database,
  // so that they are written once: a database's log would write them a second time
  // when it is carried into the database. The pack is flushed before the
  // transaction that points into it commits.
  std::lock_guard<std::recursive_mutex> lock(journal_.mutex_);
  sqlite3* db = journal_.db_;
  if (packFailed_) {
    return fail("cannot flush " + journal_.PackPathFor(id_) + " (it failed before)");
  }
  if (!pack_) {
    pack_ = platform::AppendFile::Open(journal_.PackPathFor(id_));
    if (!pack_) return fail("cannot write " + journal_.PackPathFor(id_));
  }
  const std::int64_t seqBefore = seq_;
  DeferredBatch deferred(*this);
  Transaction tx(db);
  if (!tx.active() || !deferred.Apply()) return fail(sqlite3_errmsg(db));
  std::vector<std::int64_t> made;
  std::vector<std::int64_t> stored;
  std::int64_t storedTotal = 0;
  for (const GroupEntry& entry : group) {
    std::string writtenHash = entry.writtenHash;
    std::int64_t writtenSize = entry.writtenSize;
    if (writtenHash.empty()) {
      const platform::FileRead written = platform::ReadRegularFile(entry.temporaryPath);
      if (written.status != platform::ReadStatus::kOk &&
          written.status != platform::ReadStatus::kEmpty) {
        seq_ = seqBefore;
        return fail("cannot read the temporary " + entry.temporaryPath);
      }
      writtenHash = Sha256(written.bytes);
      writtenSize = static_cast<std::int64_t>(written.bytes.size());
    }
    std::optional<KeptOriginal> readNow;
    const KeptOriginal* kept = entry.prepared;
    if (kept == nullptr || kept->identity != entry.identity) {
      std::string why;
      readNow = ReadOriginal(entry.path, entry.file ? &*entry.file : nullptr, entry.identity, &why);
      if (!readNow) {
        seq_ = seqBefore;
        return fail(why + ": " + entry.path);
      }
      kept = &*readNow;
    }
    const PackedAt packed{pack_->End(), static_cast<std::int64_t>(kept->frame.size())};
    if (!pack_->Append(kept->frame)) {
      seq_ = seqBefore;
      return fail("cannot write " + journal_.PackPathFor(id_));
    }
    const std::int64_t row = Insert(*kept, writtenSize, writtenHash, &packed);
    if (row == 0) {
      seq_ = seqBefore;
      return fail(sqlite3_errmsg(db));
    }
    made.push_back(row);
    // A record that goes again takes only its own bytes back: its original stays in
    // the pack until the run goes.
    stored.push_back(RecordStored(*kept));
    storedTotal += kept->stored;
  }
  if (!pack_->Flush()) {
    // After a failed flush the system may have dropped what it could not write and
    // report the next flush as done: nothing more goes into this pack.
    packFailed_ = true;
    pack_.reset();
    seq_ = seqBefore;
    return fail("cannot flush " + journal_.PackPathFor(id_));
  }
  // The names of temporaries still to come go with this commit, so that the run
  // seldom needs a flush of the journal for them alone.
  PendingNames pending;
  if (namesAhead.list != nullptr && namesAhead.upTo > namedUpTo_) {
    NoteNames(*namesAhead.list, namedUpTo_, namesAhead.upTo, false, &pending);
  }
  if (!AddStored(storedTotal) || !tx.Commit()) {
    seq_ = seqBefore;
    return fail(sqlite3_errmsg(db));
  }
  if (namesAhead.list != nullptr && namesAhead.upTo > namedUpTo_) {
    PublishNames(pending, namesAhead.upTo);
  }
  deferred.Committed();
  {
    std::lock_guard<std::mutex> deferredLock(deferredMutex_);
    for (std::size_t i = 0; i < made.size(); ++i) storedByRow_[made[i]] = stored[i];
  }
  if (rows != nullptr) *rows = std::move(made);
  return true;
}

void RunRecorder::AfterGroupReplace(std::int64_t row, const std::string& temporaryPath,
                                    bool replaced, const platform::FileIdentity& written) {
  // Not the journal's lock: the committer never waits here for a group being kept.
  std::lock_guard<std::mutex> lock(deferredMutex_);
  const auto stored = storedByRow_.find(row);
  const std::int64_t bytes = stored == storedByRow_.end() ? 0 : stored->second;
  if (stored != storedByRow_.end()) storedByRow_.erase(stored);
  deferred_.push_back(Deferred{row, bytes, replaced, written, {temporaryPath}});
}

void RunRecorder::AfterReplace(bool replaced, const platform::FileIdentity& written) {
  std::lock_guard<std::recursive_mutex> lock(journal_.mutex_);
  if (currentRow_ == 0) return;  // nothing was recorded for this file
  {
    std::lock_guard<std::mutex> deferredLock(deferredMutex_);
    deferred_.push_back(
        Deferred{currentRow_, currentStored_, replaced, written, std::move(currentTemporaries_)});
  }
  currentRow_ = 0;
  currentStored_ = 0;
  currentTemporaries_.clear();
}

void RunRecorder::Finish(Outcome outcome) {
  std::lock_guard<std::recursive_mutex> lock(journal_.mutex_);
  if (finished_) return;
  finished_ = true;
  sqlite3* db = journal_.db_;
  {
    DeferredBatch deferred(*this);
    Transaction tx(db);
    if (!tx.active()) return;
    deferred.Apply();
    Statement(db, "UPDATE runs SET outcome = ?, ended_ms = ? WHERE id = ?")
        .BindText(1, OutcomeName(outcome))
        .Bind(2, NowMs())
        .Bind(3, id_)
        .Run();
    if (!tx.Commit()) return;
    deferred.Committed();
  }
  journal_.EnforceLimits();
}

bool ReplaceKeepingOriginal(RunRecorder* recorder, const std::string& path, std::string_view bytes,
                            const platform::FileIdentity* expected, std::string* journalError,
                            const std::atomic<bool>* stop) {
  if (recorder == nullptr) return platform::ReplaceFileContents(path, bytes, expected, stop);
  const std::optional<platform::FileAt> file = platform::FileAtPath(path);
  return file && ReplaceKeepingOriginal(recorder, *file, bytes, expected, journalError, stop);
}

bool ReplaceKeepingOriginal(RunRecorder* recorder, const platform::FileAt& file,
                            std::string_view bytes, const platform::FileIdentity* expected,
                            std::string* journalError, const std::atomic<bool>* stop) {
  platform::ReplaceOptions options;
  options.expected = expected;
  options.stop = stop;
  platform::FileIdentity written;
  options.written = &written;
  options.beforeTemporary = [&](const platform::ReplaceStep& step) {
    return recorder->BeforeTemporary(step, bytes, journalError);
  };
  if (recorder == nullptr) return platform::ReplaceFileContents(file, bytes, options);
  const bool replaced = platform::ReplaceFileContents(file, bytes, options);
  recorder->AfterReplace(replaced, written);
  return replaced;
}

}  // namespace txtenc::journal
