// Which runs the journal keeps: only runs that changed files count against its
// bounds, and none is dropped while it is running, being undone, or has just ended.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal/undo.h"
#include "platform/file_lock.h"
#include "tests/journal/journal_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_tree.h"

namespace txtenc::journal {
namespace {

using namespace txtenc::testing;

// What the journal offers the user: the runs listed, those that can still be undone,
// and whether each of those still has every original it needs.
struct JournalState {
  std::vector<std::int64_t> listed;
  std::vector<std::int64_t> undoable;
  bool originalsIntact = true;
};

JournalState StateOf(Journal& j) {
  JournalState state;
  for (const RunInfo& run : j.Runs()) {
    state.listed.push_back(run.id);
    if (run.droppedMs != 0 || run.undone) continue;
    state.undoable.push_back(run.id);
    for (const FileToUndo& file : j.FilesToUndo(run.id)) {
      const std::optional<FileRecord> record = j.LoadFile(file.rowId);
      state.originalsIntact = state.originalsIntact && record && record->originalIntact;
    }
  }
  return state;
}

using Ids = std::vector<std::int64_t>;

TEST(Retention, RunsThatChangedNothingNeitherStayNorPushRealRunsOut) {
  TempTree state;
  TempTree tree;
  const std::string file = tree.Write("a.txt", kProseGbk);
  std::unique_ptr<Journal> j = OpenJournal(state, Limits{std::int64_t{1} << 30, 3});
  ASSERT_NE(j, nullptr);
  const std::int64_t real = RecordRun(*j, {{file, Bom8(kProseUtf8)}});
  // Runs over a folder already in the target, and runs stopped before any file.
  for (int i = 0; i < 6; ++i) {
    RecordRun(*j, {}, i % 2 == 0 ? Outcome::kFinished : Outcome::kStopped);
  }
  const JournalState after = StateOf(*j);
  EXPECT_EQ(after.listed, Ids{real});
  EXPECT_EQ(after.undoable, Ids{real});
  EXPECT_TRUE(after.originalsIntact);
}

TEST(Retention, ARunBeingUndoneIsNotDroppedAndAnUndoThatLosesRowsSaysSo) {
  TempTree state;
  TempTree tree;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 6; ++i) {
    files.emplace_back(tree.Write("old/f" + std::to_string(i) + ".txt", kShortGbk),
                       Bom8(kShortUtf8));
  }
  const std::string other = tree.Write("other/a.txt", kProseGbk);
  std::unique_ptr<Journal> j = OpenJournal(state, Limits{std::int64_t{1} << 30, 1});
  ASSERT_NE(j, nullptr);
  const std::int64_t old = RecordRun(*j, files);

  // While the old run is undone, another process (another journal) ends a run at the
  // journal's bound of one run: the run being undone must stay whole.
  std::int64_t newer = 0;
  std::atomic<bool> stop{false};
  std::vector<FileVerdict> verdicts;
  const UndoResult result = UndoRun(*j, old, stop, [&](const std::string&, FileVerdict verdict) {
    verdicts.push_back(verdict);
    if (newer == 0) {
      std::unique_ptr<Journal> elsewhere = OpenJournal(state, Limits{std::int64_t{1} << 30, 1});
      newer = RecordRun(*elsewhere, {{other, Bom8(kProseUtf8)}});
      const JournalState during = StateOf(*elsewhere);
      EXPECT_EQ(during.undoable, (Ids{newer, old}));
      EXPECT_TRUE(during.originalsIntact);
    }
  });
  EXPECT_EQ(result.outcome, UndoOutcome::kAllPutBack);
  EXPECT_EQ(result.putBack, 6);
  EXPECT_EQ(verdicts, std::vector<FileVerdict>(6, FileVerdict::kRestored));
  for (const auto& [path, written] : files) EXPECT_EQ(Hex(ReadAll(path)), Hex(kShortGbk));
  // Once its undo is over, the bound applies to it like any other.
  j->EnforceLimits();
  EXPECT_EQ(StateOf(*j).undoable, Ids{newer});
  EXPECT_EQ(StateOf(*j).listed, (Ids{newer, old}));  // the old run as a note

  // Rows that vanish under an undo all the same (a hand-edited database): each is
  // said, counted as left alone, and the run is not called undone.
  std::vector<std::pair<std::string, std::string>> more;
  for (int i = 0; i < 4; ++i) {
    more.emplace_back(tree.Write("more/f" + std::to_string(i) + ".txt", kShortGbk),
                      Bom8(kShortUtf8));
  }
  std::unique_ptr<Journal> roomy = OpenJournal(state);
  const std::int64_t run = RecordRun(*roomy, more);
  Ids heardGone;
  std::size_t heard = 0;
  const UndoResult lost = UndoRun(*roomy, run, stop, [&](const std::string&, FileVerdict verdict) {
    if (verdict == FileVerdict::kNoRecord) heardGone.push_back(1);
    if (heard++ == 0) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(state.Path("txtenc/journal.db").c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, "DELETE FROM files WHERE state <> 'restored'", nullptr, nullptr,
                             nullptr),
                SQLITE_OK);
      sqlite3_close(db);
    }
  });
  EXPECT_EQ(lost.outcome, UndoOutcome::kSomeLeftAlone);
  EXPECT_EQ(lost.putBack, 1);
  EXPECT_EQ(lost.leftAlone, 3);
  EXPECT_EQ(heardGone.size(), 3u);
  EXPECT_FALSE(roomy->FindRun(run)->undone);
}

TEST(Retention, ARunBeyondTheSizeBoundIsKeptWholeUntilTheNextRunAndSaysSo) {
  TempTree state;
  TempTree tree;
  const std::string small = tree.Write("small/a.txt", "0");
  std::unique_ptr<Journal> j = OpenJournal(state, Limits{std::int64_t{1} << 30, 50});
  const std::int64_t earlier = RecordRun(*j, {{small, "1"}});
  const std::int64_t perSmallRun = j->FindRun(earlier)->storedBytes;
  j.reset();

  // Each big file alone is beyond the bound.
  std::string noise;
  for (std::uint32_t x = 1; noise.size() < 64 * 1024; x = x * 1103515245u + 12345u) {
    noise += static_cast<char>(x >> 24);
  }
  std::vector<std::pair<std::string, std::string>> big;
  for (int i = 0; i < 3; ++i) {
    big.emplace_back(tree.Write("big/f" + std::to_string(i) + ".txt", noise + char('a' + i)), "x");
  }
  j = OpenJournal(state, Limits{perSmallRun + 4096, 50});
  const std::int64_t large = RecordRun(*j, big);
  const std::string notice = j->TakeNotice();
  EXPECT_NE(notice.find("run " + std::to_string(large) + " whole"), std::string::npos) << notice;
  JournalState after = StateOf(*j);
  EXPECT_EQ(after.undoable, (Ids{large, earlier}));  // nothing dropped on its account
  EXPECT_TRUE(after.originalsIntact);

  // The next run drops it (oldest first), and says nothing more: txtenc runs does.
  const std::int64_t next = RecordRun(*j, {{small, "2"}});
  EXPECT_EQ(j->TakeNotice(), "");
  after = StateOf(*j);
  EXPECT_EQ(after.undoable, Ids{next});
  EXPECT_EQ(after.listed, (Ids{next, large, earlier}));
  EXPECT_NE(j->FindRun(large)->droppedMs, 0);
  EXPECT_EQ(j->FindRun(large)->filesChanged, 3);
  std::atomic<bool> stop{false};
  const UndoResult undo = UndoRun(*j, large, stop, nullptr);
  EXPECT_EQ(undo.outcome, UndoOutcome::kNothingToUndo);
  EXPECT_NE(undo.message.find("dropped"), std::string::npos) << undo.message;
}

}  // namespace
}  // namespace txtenc::journal
