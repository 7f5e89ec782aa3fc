#include <sqlite3.h>

#include "journal/journal.h"
#include "journal/sha256.h"
#include "journal/sql.h"
#include "platform/dir_search.h"
#include "platform/file_lock.h"
#include "platform/file_status.h"
#include "platform/files.h"
#include "platform/left_temporaries.h"

// Recovery: what sessions that died left behind is settled by whoever opens the
// journal next to run or undo. The files are looked at and removed outside any
// transaction; each transaction only records what was found, so that nobody waits
// on the journal while files are read.
namespace txtenc::journal {
namespace {

enum class Holds { kWritten, kOriginal, kNeither };

// What a pending file of a run that died holds now: what the run wrote, its original,
// or neither (changed since, gone, or unreadable).
Holds WhatItHolds(const std::string& path, const std::string& originalHash,
                  const std::string& writtenHash) {
  if (platform::LinkStatusOf(path).kind != platform::PathKind::kFile) return Holds::kNeither;
  const platform::FileRead read = platform::ReadRegularFile(path);
  if (read.status != platform::ReadStatus::kOk && read.status != platform::ReadStatus::kEmpty) {
    return Holds::kNeither;
  }
  const std::string hash = Sha256(read.bytes);
  if (hash == writtenHash) return Holds::kWritten;
  return hash == originalHash ? Holds::kOriginal : Holds::kNeither;
}

}  // namespace

bool Journal::CheckPacks(std::vector<std::int64_t>* orphans, std::string* error) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::int64_t lastRun = 0;  // the highest run number this journal ever gave
  if (db_ != nullptr && version_ > 0) {
    Statement s(db_, "SELECT seq FROM sqlite_sequence WHERE name = 'runs'");
    if (s.Step() == SQLITE_ROW) lastRun = s.Int(0);
  }
  platform::DirSearch search;
  platform::FindData entry;
  for (bool more = search.FindFirst(folder_ + "/originals/*.zst", &entry); more;
       more = search.FindNext(&entry)) {
    const std::string id = entry.name.substr(0, entry.name.size() - 4);
    if (entry.kind != platform::EntryKind::kFile || id.empty() || id.size() > 18 ||
        id.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const std::int64_t run = std::stoll(id);
    bool known = false;
    bool dropped = false;
    if (db_ != nullptr && version_ > 0) {
      Statement s(db_, version_ >= 4 ? "SELECT dropped_ms IS NOT NULL FROM runs WHERE id = ?"
                                     : "SELECT 0 FROM runs WHERE id = ?");
      s.Bind(1, run);
      if (s.Step() == SQLITE_ROW) {
        known = true;
        dropped = s.Int(0) != 0;
      }
    }
    if (known && !dropped) continue;
    if (!known && run > lastRun) {
      // Originals of a run this database never had: it is not the database they were
      // kept with. Nothing is removed, and nothing goes on as if all were well.
      *error = "the journal " + path_ + " is missing or does not know the originals in " + folder_ +
               "/originals (run " + id +
               "): nothing was changed; move that folder away to start a new journal";
      return false;
    }
    // Its run was dropped, and the process ended before the pack went.
    orphans->push_back(run);
  }
  return true;
}

void Journal::RemoveOrphanPacks() {
  std::vector<std::int64_t> orphans;
  std::string why;
  if (!CheckPacks(&orphans, &why)) return;
  for (std::int64_t run : orphans) platform::RemoveFile(PackPathFor(run));
}

void Journal::CleanUpAfterDeadSessions() {
  CleanUpSessions();
  CleanUpTemporaryFolders();
  SettlePendingFiles();
  DropEmptyDeadRuns();
}

void Journal::DropEmptyDeadRuns() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A run that died before it replaced any file (or whose last files turned out not
  // to be replaced) has nothing to undo: like any run that changed nothing, it goes,
  // with whatever pack it had begun.
  std::vector<std::int64_t> empty;
  {
    Transaction tx(db_);
    if (!tx.active()) return;
    {
      Statement s(db_,
                  "SELECT id FROM runs r WHERE outcome = 'died' AND dropped_ms IS NULL AND "
                  "NOT EXISTS(SELECT 1 FROM files f WHERE f.run = r.id)");
      while (s.Step() == SQLITE_ROW) empty.push_back(s.Int(0));
    }
    for (std::int64_t run : empty) {
      Statement(db_, "DELETE FROM run_folders WHERE run = ?").Bind(1, run).Run();
      Statement(db_, "DELETE FROM runs WHERE id = ?").Bind(1, run).Run();
    }
    if (!tx.Commit()) return;
  }
  for (std::int64_t run : empty) platform::RemoveFile(PackPathFor(run));
}

void Journal::CleanUpSessions() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<std::string> dead;
  {
    Statement s(db_, "SELECT token, pid FROM sessions");
    while (s.Step() == SQLITE_ROW) {
      // Only a probe that succeeds and finds no holder makes a session dead.
      if (!IsSessionAlive(s.Bytes(0), s.Int(1))) dead.push_back(s.Bytes(0));
    }
  }
  for (const std::string& token : dead) {
    Statement s(db_, "SELECT path FROM temporaries WHERE session = ?");
    s.BindText(1, token);
    // Only what the session recorded, each named before it was made.
    while (s.Step() == SQLITE_ROW) platform::RemoveFile(s.Bytes(0));
    platform::RemoveFile(RoomPathFor(token));
  }
  Transaction tx(db_);
  if (!tx.active()) return;
  for (const std::string& token : dead) {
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
  tx.Commit();
}

void Journal::CleanUpTemporaryFolders() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Once a session is gone from the table (above), its folders are what it left.
  std::vector<std::pair<std::string, std::string>> left;  // folder, session
  {
    Statement s(db_,
                "SELECT path, session FROM temporary_folders WHERE session NOT IN "
                "(SELECT token FROM sessions)");
    while (s.Step() == SQLITE_ROW) left.emplace_back(s.Bytes(0), s.Bytes(1));
  }
  // A temporary is never the only copy of anything, so whatever temporaries are left
  // in such a folder can go. Only while someone makes temporaries there are they let
  // be (some may be that one's): the folder is then tried again by the next cleanup.
  std::vector<std::pair<std::string, std::string>> settled;
  for (auto& folder : left) {
    if (platform::RemoveLeftTemporariesIn(folder.first)) settled.push_back(std::move(folder));
  }
  if (settled.empty()) return;
  Transaction tx(db_);
  if (!tx.active()) return;
  for (const auto& [path, session] : settled) {
    Statement(db_, "DELETE FROM temporary_folders WHERE path = ? AND session = ?")
        .BindBlob(1, path)
        .BindText(2, session)
        .Run();
  }
  tx.Commit();
}

void Journal::SettlePendingFiles() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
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
  std::vector<std::int64_t> replaced;
  std::vector<std::int64_t> untouched;
  for (const Pending& p : pending) {
    switch (WhatItHolds(p.path, p.originalHash, p.writtenHash)) {
      case Holds::kWritten:
        replaced.push_back(p.row);
        break;
      case Holds::kOriginal:
        untouched.push_back(p.row);
        break;
      case Holds::kNeither:
        break;
    }
  }
  if (replaced.empty() && untouched.empty()) return;
  Transaction tx(db_);
  if (!tx.active()) return;
  // Another process may have settled a file meanwhile: only what is still pending.
  for (std::int64_t row : replaced) {
    Statement(db_, "UPDATE files SET state = 'replaced' WHERE id = ? AND state = 'pending'")
        .Bind(1, row)
        .Run();
  }
  for (std::int64_t row : untouched) {
    Statement(db_,
              "UPDATE runs SET stored_bytes = stored_bytes - "
              "(SELECT stored_bytes FROM files WHERE id = ?1 AND state = 'pending') WHERE id = "
              "(SELECT run FROM files WHERE id = ?1 AND state = 'pending')")
        .Bind(1, row)
        .Run();
    Statement(db_, "DELETE FROM files WHERE id = ? AND state = 'pending'").Bind(1, row).Run();
  }
  tx.Commit();
}

std::int64_t Journal::PendingNotOriginal(std::int64_t run) {
  struct Pending {
    std::string path, originalHash, writtenHash;
  };
  std::vector<Pending> pending;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Statement s(db_,
                "SELECT path, original_sha256, written_sha256 FROM files WHERE run = ? AND "
                "state = 'pending'");
    s.Bind(1, run);
    while (s.Step() == SQLITE_ROW) pending.push_back({s.Bytes(0), s.Bytes(1), s.Bytes(2)});
  }
  std::int64_t count = 0;
  for (const Pending& p : pending) {
    count += WhatItHolds(p.path, p.originalHash, p.writtenHash) != Holds::kOriginal;
  }
  return count;
}

}  // namespace txtenc::journal
