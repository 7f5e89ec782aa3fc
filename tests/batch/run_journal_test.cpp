// A run keeps the originals of the files it replaces: the window's runs in the
// user's journal when it can be had, the command line's in the journal it gives.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "batch/group_size.h"
#include "batch/run_batch.h"
#include "journal/journal.h"
#include "journal/undo.h"
#include "platform/paths.h"
#include "tests/journal/journal_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/state_home.h"
#include "tests/support/temp_tree.h"

namespace txtenc {
namespace {

using namespace txtenc::testing;

class TreeWindow : public RunWindow {
 public:
  explicit TreeWindow(std::string folder) : folder_(std::move(folder)) {}
  RunRequest Request() const { return RunRequest{folder_, Target::kUtf8}; }
  void AppendLog(const std::string& text) override { log.push_back(text); }
  std::vector<std::string> log;

 private:
  std::string folder_;
};

// A run that must keep every original in `journal`.
BatchOptions GivenJournal(journal::Journal& journal) {
  BatchOptions options;
  options.journalUse = JournalUse::kGiven;
  options.journal = &journal;
  return options;
}

std::vector<std::string> RunOver(const std::string& folder, BatchOptions options = {}) {
  TreeWindow window(folder);
  options.pauseBetweenFiles = false;
  RunBatch(window.Request(), window, std::stop_token(), options);
  return window.log;
}

TEST(RunJournal, AWindowsRunIsKeptInTheUsersJournalAndCanBeUndone) {
  TempTree state;
  StateHome home(state.root());
  TempTree tree;
  const std::string a = tree.Write("a.txt", kProseGbk);
  tree.Write("b.txt", Bom8(kShortUtf8));  // already in the target: not replaced
  const std::vector<std::string> log = RunOver(tree.root());
  ASSERT_EQ(log.back(), "修改完毕");
  ASSERT_EQ(Hex(ReadAll(a)), Hex(Bom8(kProseUtf8)));

  std::string error;
  std::unique_ptr<journal::Journal> j =
      journal::Journal::Open(journal::DefaultJournalPath(), &error);
  ASSERT_NE(j, nullptr) << error;
  const std::vector<journal::RunInfo> runs = j->Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].face, journal::Face::kWindow);
  EXPECT_EQ(runs[0].folder, platform::RealPath(tree.root()));
  EXPECT_EQ(runs[0].target, "UTF-8");
  EXPECT_EQ(runs[0].outcome, journal::Outcome::kFinished);
  EXPECT_EQ(runs[0].filesChanged, 1);

  std::atomic<bool> stop{false};
  const journal::UndoResult undone = journal::UndoRun(*j, std::nullopt, stop, nullptr);
  EXPECT_EQ(undone.outcome, journal::UndoOutcome::kAllPutBack);
  EXPECT_EQ(Hex(ReadAll(a)), Hex(kProseGbk));
}

TEST(RunJournal, TheWindowRunsWithoutAJournalWhenItCannotBeHad) {
  TempTree state;
  StateHome home(state.Write("file", "nothing can be made below a regular file"));
  TempTree tree;
  const std::string a = tree.Write("a.txt", kProseGbk);
  const std::vector<std::string> log = RunOver(tree.root());
  EXPECT_EQ(log, (std::vector<std::string>{"已修改编码【GB18030 >> UTF-8】：" + a, "修改完毕"}));
  EXPECT_EQ(Hex(ReadAll(a)), Hex(Bom8(kProseUtf8)));
}

TEST(RunJournal, AGivenJournalRecordsTheFaceAndAStopAndADryRunKeepsNothing) {
  TempTree state;
  TempTree tree;
  for (int i = 0; i < 5; ++i) tree.Write("f" + std::to_string(i) + ".txt", kProseGbk);
  std::unique_ptr<journal::Journal> j = OpenJournal(state);
  ASSERT_NE(j, nullptr);

  BatchOptions options = GivenJournal(*j);
  options.face = journal::Face::kCommandLine;
  options.dryRun = true;
  RunOver(tree.root(), options);
  EXPECT_TRUE(j->Runs().empty());

  options.dryRun = false;
  TreeWindow window(tree.root());
  std::stop_source stop;
  options.pauseBetweenFiles = false;
  options.progress = [&](std::size_t done, std::size_t) {
    if (done == 2) stop.request_stop();
  };
  RunBatch(window.Request(), window, stop.get_token(), options);
  const std::vector<journal::RunInfo> runs = j->Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].face, journal::Face::kCommandLine);
  EXPECT_EQ(runs[0].outcome, journal::Outcome::kStopped);
  EXPECT_EQ(runs[0].filesChanged, 2);
}

// Both the serial run and the parallel one.
class RunJournalJobs : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RunJournalJobs, AGivenJournalThatCannotBeWrittenReplacesNothing) {
  TempTree state;
  TempTree tree;
  const std::string a = tree.Write("a.txt", kProseGbk);
  const std::string b = tree.Write("b.txt", Bom8(kShortUtf8));
  journal::Limits limits;
  limits.busyTimeoutMs = 50;
  std::unique_ptr<journal::Journal> j = OpenJournal(state, limits);
  ASSERT_NE(j, nullptr);
  // Another process holds the journal's write lock for longer than this one waits.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(state.Path("txtenc/journal.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  BatchOptions options = GivenJournal(*j);
  options.face = journal::Face::kCommandLine;
  options.jobs = GetParam();
  const std::vector<std::string> log = RunOver(tree.root(), options);
  EXPECT_EQ(log, (std::vector<std::string>{"未修改编码【GB18030 >> UTF-8】（无法保存原文件）：" + a,
                                           "无需修改编码【UTF-8 = UTF-8】：" + b, "修改完毕"}));
  EXPECT_EQ(Hex(ReadAll(a)), Hex(kProseGbk));
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

TEST_P(RunJournalJobs, EveryReplacedFileIsKeptAndTheRunUndoneByteForByte) {
  TempTree state;
  TempTree tree;
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {
    paths.push_back(tree.Write("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt",
                               i % 3 == 0 ? std::string(kShortGbk) : std::string(kProseGbk)));
  }
  // Originals of more than a megabyte are not held by the workers: the groups that
  // hold one keep their originals by reading them again.
  std::string large;
  while (large.size() < (std::size_t{1} << 20) + 4096) large += kProseGbk;
  const std::vector<std::string> larges = {tree.Write("d2/large0.txt", large),
                                           tree.Write("d5/large1.txt", large)};
  const std::string done = tree.Write("done.txt", Bom8(kShortUtf8));
  std::unique_ptr<journal::Journal> j = OpenJournal(state);
  ASSERT_NE(j, nullptr);
  BatchOptions options = GivenJournal(*j);
  options.jobs = GetParam();
  ASSERT_EQ(RunOver(tree.root(), options).back(), "修改完毕");
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
  const std::vector<journal::RunInfo> runs = j->Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].filesChanged, 302);
  EXPECT_EQ(runs[0].outcome, journal::Outcome::kFinished);
  std::atomic<bool> stop{false};
  EXPECT_EQ(journal::UndoRun(*j, std::nullopt, stop, nullptr).outcome,
            journal::UndoOutcome::kAllPutBack);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(Hex(ReadAll(paths[i])), Hex(i % 3 == 0 ? kShortGbk : kProseGbk)) << i;
  }
  for (const std::string& path : larges) EXPECT_TRUE(ReadAll(path) == large) << path;
  EXPECT_EQ(Hex(ReadAll(done)), Hex(Bom8(kShortUtf8)));
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
}

// Large files on their way to UTF-8 have their new bytes made again as they are
// written (never held whole): the journal must record the bytes that were written,
// so that undo finds each file as the run left it and puts its original back.
TEST_P(RunJournalJobs, NewBytesMadeAsTheyAreWrittenAreKeptAndUndoneByteForByte) {
  TempTree state;
  TempTree tree;
  std::string large;
  while (large.size() < (std::size_t{1} << 20) + 4096) large += kProseGbk;
  // Above the threshold and small enough for its original to be kept by the worker.
  std::string prose;
  std::string proseUtf8 = "\xEF\xBB\xBF";
  for (int i = 0; i < 20; ++i) {
    prose += kProseGbk;
    proseUtf8 += kProseUtf8;
  }
  const std::string utf16 = "\xFF\xFE" + std::string(kShortUtf16Le);
  const std::vector<std::string> paths = {tree.Write("a/large.txt", large),
                                          tree.Write("b/prose.txt", prose),
                                          tree.Write("b/utf16.txt", utf16)};
  std::unique_ptr<journal::Journal> j = OpenJournal(state);
  ASSERT_NE(j, nullptr);
  BatchOptions options = GivenJournal(*j);
  options.jobs = GetParam();
  options.decide.makeBytesAbove = 1000;  // the large file and the prose, not the rest
  ASSERT_EQ(RunOver(tree.root(), options).back(), "修改完毕");
  std::string expected = "\xEF\xBB\xBF";
  for (std::size_t i = 0; i < large.size() / kProseGbk.size(); ++i) expected += kProseUtf8;
  EXPECT_TRUE(ReadAll(paths[0]) == expected);
  EXPECT_EQ(Hex(ReadAll(paths[1])), Hex(proseUtf8));
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
  const std::vector<journal::RunInfo> runs = j->Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].filesChanged, 3);
  std::atomic<bool> stop{false};
  EXPECT_EQ(journal::UndoRun(*j, std::nullopt, stop, nullptr).outcome,
            journal::UndoOutcome::kAllPutBack);
  EXPECT_TRUE(ReadAll(paths[0]) == large);
  EXPECT_EQ(Hex(ReadAll(paths[1])), Hex(prose));
  EXPECT_EQ(Hex(ReadAll(paths[2])), Hex(utf16));
}

// A file under a second name just past the first group of renames: a parallel run
// reads it before the first name is renamed, and must neither keep that stale
// original nor fail the whole group for it.
TEST_P(RunJournalJobs, ASecondNameAfterTheFirstGroupIsKeptAndConvertedInItsTurn) {
  TempTree state;
  TempTree tree;
  const std::string a = tree.Write("a.txt", kProseGbk);
  // a.txt and these fill the first group; the two other names open the second.
  std::vector<std::string> others;
  for (std::size_t i = 1; i < kRenamesPerGroup; ++i)
    others.push_back(tree.Write("m" + std::to_string(10000 + i) + ".txt", kProseGbk));
  const std::string hardLink = tree.Path("n0.txt");
  ASSERT_EQ(::link(a.c_str(), hardLink.c_str()), 0);
  const std::string link = tree.Link("n1.txt", "a.txt");
  for (int i = 100; i < 110; ++i)
    others.push_back(tree.Write("p" + std::to_string(i) + ".txt", kProseGbk));
  std::unique_ptr<journal::Journal> j = OpenJournal(state);
  ASSERT_NE(j, nullptr);
  BatchOptions options = GivenJournal(*j);
  options.face = journal::Face::kCommandLine;
  options.jobs = GetParam();
  const std::vector<std::string> log = RunOver(tree.root(), options);
  ASSERT_EQ(log.size(), others.size() + 4);
  EXPECT_EQ(log[kRenamesPerGroup], "已修改编码【GB18030 >> UTF-8】：" + hardLink);
  EXPECT_EQ(log[kRenamesPerGroup + 1], "无需修改编码【UTF-8 = UTF-8】：" + link);
  for (const std::string& path : others) {
    EXPECT_EQ(Hex(ReadAll(path)), Hex(Bom8(kProseUtf8))) << path;
  }
  EXPECT_EQ(Hex(ReadAll(hardLink)), Hex(Bom8(kProseUtf8)));
  std::atomic<bool> stop{false};
  EXPECT_EQ(journal::UndoRun(*j, std::nullopt, stop, nullptr).outcome,
            journal::UndoOutcome::kAllPutBack);
  EXPECT_EQ(Hex(ReadAll(a)), Hex(kProseGbk));
  EXPECT_EQ(Hex(ReadAll(hardLink)), Hex(kProseGbk));
  EXPECT_EQ(Hex(ReadAll(others.back())), Hex(kProseGbk));
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
}

// Stopped mid-run (with originals of later groups already kept, in a parallel run):
// the journal holds exactly the files that were replaced, and undo puts them all back.
TEST_P(RunJournalJobs, AStopMidRunKeepsExactlyTheReplacedFilesAndUndoesThem) {
  TempTree state;
  TempTree tree;
  std::vector<std::string> paths;
  // Three groups and a short fourth; the stop comes near the end of the second.
  const std::size_t stopAt = 2 * kRenamesPerGroup - 6;
  for (std::size_t i = 0; i < 3 * kRenamesPerGroup + kRenamesPerGroup / 8; ++i) {
    paths.push_back(
        tree.Write("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt", kProseGbk));
  }
  std::unique_ptr<journal::Journal> j = OpenJournal(state);
  ASSERT_NE(j, nullptr);
  BatchOptions options = GivenJournal(*j);
  options.jobs = GetParam();
  options.pauseBetweenFiles = false;
  std::stop_source stop;
  options.progress = [&](std::size_t done, std::size_t) {
    if (done != stopAt) return;
    // Near the end of the second group: time for the next group's originals to be
    // kept ahead before the stop comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  };
  TreeWindow window(tree.root());
  RunBatch(window.Request(), window, stop.get_token(), options);
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
  std::int64_t converted = 0;
  for (const std::string& path : paths) {
    const std::string bytes = ReadAll(path);
    EXPECT_TRUE(bytes == kProseGbk || bytes == Bom8(kProseUtf8)) << path;
    converted += bytes == Bom8(kProseUtf8) ? 1 : 0;
  }
  EXPECT_GE(converted, static_cast<std::int64_t>(stopAt));
  const std::vector<journal::RunInfo> runs = j->Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].outcome, journal::Outcome::kStopped);
  EXPECT_EQ(runs[0].filesChanged, converted);
  EXPECT_EQ(static_cast<std::int64_t>(j->FilesToUndo(runs[0].id).size()), converted);
  std::atomic<bool> noStop{false};
  EXPECT_EQ(journal::UndoRun(*j, std::nullopt, noStop, nullptr).outcome,
            journal::UndoOutcome::kAllPutBack);
  for (const std::string& path : paths) EXPECT_EQ(Hex(ReadAll(path)), Hex(kProseGbk)) << path;
}

INSTANTIATE_TEST_SUITE_P(Jobs, RunJournalJobs, ::testing::Values(0, 1, 4));

}  // namespace
}  // namespace txtenc
