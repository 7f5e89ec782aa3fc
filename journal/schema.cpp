#include "journal/schema.h"

namespace txtenc::journal {
namespace {

// Versions:
// 1 kept every original in files.original.
// 2: originals kept by groups live in a pack file per run (files.pack_offset and
//    pack_length).
// 3: each file's record names the folder it was written in (files.folder_device and
//    folder_inode), so that undo writes in that folder or not at all.
// 4: a run whose originals were dropped to keep the journal within its bounds stays
//    as a note (runs.dropped_ms, nothing else of it kept); runs.undone is 2 for a run
//    undone in part (its files left alone can be tried again); run_folders keeps the
//    time of each folder the run changed, as it was before the run.
// 5: the folder's file system too (files.folder_fs), which stays the same when the
//    disk comes back under another device number, as after a reboot.
// 6: a group's small originals share one frame in the pack: each of their records
//    points at that frame and says where its original starts in the frame's bytes
//    (files.pack_skip; null for an original with a frame of its own).
// 7: a session that makes temporaries in many folders notes each folder once
//    (temporary_folders) in place of each temporary's path; whatever temporaries it
//    left there are removed once it is gone.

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
  stored_bytes INTEGER NOT NULL DEFAULT 0,
  dropped_ms INTEGER,
  dropped_files INTEGER);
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
  folder_inode INTEGER,
  folder_fs INTEGER,
  pack_skip INTEGER);
CREATE INDEX files_by_run ON files(run, seq);
CREATE TABLE temporaries(
  path BLOB PRIMARY KEY,
  session TEXT NOT NULL);
)sql";

// Since version 4: each folder a run changed, with its time before the run.
constexpr const char* kRunFolders = R"sql(
CREATE TABLE run_folders(
  run INTEGER NOT NULL REFERENCES runs(id),
  path BLOB NOT NULL,
  mtime_s INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  PRIMARY KEY(run, path));
)sql";

// Since version 7: each folder where a session makes temporaries without noting each
// one's path.
constexpr const char* kTemporaryFolders = R"sql(
CREATE TABLE temporary_folders(
  path BLOB NOT NULL,
  session TEXT NOT NULL,
  PRIMARY KEY(path, session));
)sql";

// The few records still pending, found without reading the rest: opening a journal
// looks for those a dead run left. An index is no change of version: a txtenc of
// the same version that does not know it reads and writes the tables as before
// (SQLite keeps the index up to date for it), so it is made where missing.
constexpr const char* kIndexes = R"sql(
CREATE INDEX IF NOT EXISTS files_pending ON files(run) WHERE state = 'pending';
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

// From version 3.
constexpr const char* kUpgradeFrom3 = R"sql(
ALTER TABLE runs ADD COLUMN dropped_ms INTEGER;
ALTER TABLE runs ADD COLUMN dropped_files INTEGER;
)sql";

// From version 4: older records name no file system.
constexpr const char* kUpgradeFrom4 = R"sql(
ALTER TABLE files ADD COLUMN folder_fs INTEGER;
)sql";

constexpr const char* kUpgradeFrom5 = R"sql(
ALTER TABLE files ADD COLUMN pack_skip INTEGER;
)sql";

bool Exec(sqlite3* db, const std::string& sql, std::string* why) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  *why = message != nullptr ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return false;
}

}  // namespace

const int kSchemaVersion = 7;

bool MakeOrUpgradeSchema(sqlite3* db, int found, std::string* why) {
  if (found == 0) {
    if (!Exec(db, kSchema, why)) return false;
  } else {
    if (found < 2 && !Exec(db, kUpgradeFrom1, why)) return false;
    if (found < 3 && !Exec(db, kUpgradeFrom2, why)) return false;
    if (found < 4 && !Exec(db, kUpgradeFrom3, why)) return false;
    if (found < 5 && !Exec(db, kUpgradeFrom4, why)) return false;
    if (found < 6 && !Exec(db, kUpgradeFrom5, why)) return false;
  }
  if (found < 4 && !Exec(db, kRunFolders, why)) return false;
  if (found < 7 && !Exec(db, kTemporaryFolders, why)) return false;
  return Exec(db, "PRAGMA user_version = " + std::to_string(kSchemaVersion), why);
}

bool MakeIndexes(sqlite3* db, std::string* why) { return Exec(db, kIndexes, why); }

}  // namespace txtenc::journal
