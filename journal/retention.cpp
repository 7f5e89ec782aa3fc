#include <sqlite3.h>

#include <cstdint>

#include "journal/journal.h"
#include "journal/sql.h"
#include "platform/file_lock.h"
#include "platform/files.h"

// Retention: which runs the journal keeps within its bounds. Only runs that changed
// files count; a run that changed none has nothing to undo and is not kept. A run
// whose originals are dropped stays as a note ("originals dropped"), so that the
// user learns what became of it; the notes are bounded as the runs are.
namespace txtenc::journal {

// Under the journal's lock, in a transaction. Runs that ended having kept nothing go
// altogether; their ids, whose packs are to be removed once the transaction commits.
std::vector<std::int64_t> Journal::RemoveEmptyRuns() {
  std::vector<std::int64_t> emptyRuns;
  {
    Statement s(db_,
                "SELECT id FROM runs r WHERE outcome <> 'running' AND dropped_ms IS NULL AND "
                "NOT EXISTS(SELECT 1 FROM files f WHERE f.run = r.id)");
    while (s.Step() == SQLITE_ROW) emptyRuns.push_back(s.Int(0));
  }
  for (std::int64_t run : emptyRuns) {
    Statement(db_, "DELETE FROM run_folders WHERE run = ?").Bind(1, run).Run();
    Statement(db_, "DELETE FROM runs WHERE id = ?").Bind(1, run).Run();
  }
  return emptyRuns;
}

// Under the journal's lock, in a transaction: the run's files and folders go, and the
// run stays as a note of when it was dropped and how many files it had changed.
void Journal::DropRunRecords(std::int64_t run) {
  std::int64_t changed = 0;
  {
    Statement s(db_, "SELECT count(*) FROM files WHERE run = ? AND state <> 'pending'");
    s.Bind(1, run);
    if (s.Step() == SQLITE_ROW) changed = s.Int(0);
  }
  Statement(db_, "DELETE FROM files WHERE run = ?").Bind(1, run).Run();
  Statement(db_, "DELETE FROM run_folders WHERE run = ?").Bind(1, run).Run();
  Statement(db_, "UPDATE runs SET dropped_ms = ?, dropped_files = ?, stored_bytes = 0 WHERE id = ?")
      .Bind(1, NowMs())
      .Bind(2, changed)
      .Bind(3, run)
      .Run();
}

std::vector<std::int64_t> Journal::EnforceLimits(std::int64_t keep) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<std::int64_t> dropped;
  std::vector<std::int64_t> emptyRuns;
  std::vector<std::unique_ptr<platform::FileLock>> held;
  {
    Transaction tx(db_);
    if (!tx.active()) return {};
    emptyRuns = RemoveEmptyRuns();
    struct Run {
      std::int64_t id, stored;
      bool running;
    };
    std::vector<Run> runs;
    std::int64_t count = 0;
    std::int64_t total = 0;
    {
      Statement s(db_,
                  "SELECT id, stored_bytes, outcome FROM runs WHERE dropped_ms IS NULL "
                  "ORDER BY id");
      while (s.Step() == SQLITE_ROW) {
        runs.push_back({s.Int(0), s.Int(1), s.Bytes(2) == "running"});
        ++count;
        total += s.Int(1);
      }
    }
    // The run just ended, alone beyond the size bound, is kept whole until the next
    // run; dropping others would not bring the journal within the bound, and they
    // are not dropped on its account.
    std::int64_t maxBytes = limits_.maxBytes;
    for (const Run& run : runs) {
      if (run.id == keep && run.stored > limits_.maxBytes) maxBytes = INT64_MAX;
    }
    for (const Run& run : runs) {
      if (count <= limits_.maxRuns && total <= maxBytes) break;
      // A run still going may still replace files, the run just ended is the one
      // the user may want back now: neither is dropped.
      if (run.running || run.id == keep) continue;
      // Nor one being undone: its lock is held while it is, and held here until the
      // run is gone, so that no undo starts on it meanwhile.
      std::unique_ptr<platform::FileLock> runLock = LockRun(run.id);
      if (!runLock) continue;
      DropRunRecords(run.id);
      --count;
      total -= run.stored;
      dropped.push_back(run.id);
      held.push_back(std::move(runLock));
    }
    // The notes of dropped runs are bounded as the runs are.
    Statement(db_,
              "DELETE FROM runs WHERE dropped_ms IS NOT NULL AND id NOT IN (SELECT id FROM runs "
              "WHERE dropped_ms IS NOT NULL ORDER BY id DESC LIMIT ?)")
        .Bind(1, limits_.maxRuns)
        .Run();
    if (!tx.Commit()) return {};
  }
  // Only once no record points into them. A run whose every file was put aside may
  // have a pack too.
  for (std::int64_t run : dropped) platform::RemoveFile(PackPathFor(run));
  for (std::int64_t run : emptyRuns) platform::RemoveFile(PackPathFor(run));
  for (const auto& runLock : held) runLock->RemoveWhileHeld();
  if (!dropped.empty() || !emptyRuns.empty()) Exec("PRAGMA incremental_vacuum");
  return dropped;
}

}  // namespace txtenc::journal
