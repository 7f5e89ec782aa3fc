// txtenc runs, txtenc undo and the journal behind every convert, run as a user runs
// them. Each test keeps its own journal (XDG_STATE_HOME) so that "the newest run"
// is its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "platform/file_lock.h"
#include "platform/file_status.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace txtenc {
namespace {

using namespace txtenc::testing;

// A journal of the test's own, for the test's lifetime.
class OwnJournal {
 public:
  OwnJournal() {
    const char* old = std::getenv("XDG_STATE_HOME");
    if (old != nullptr) old_ = old;
    ::setenv("XDG_STATE_HOME", state_.root().c_str(), 1);
  }
  ~OwnJournal() { ::setenv("XDG_STATE_HOME", old_.c_str(), 1); }
  std::string Path() const { return state_.Path("txtenc/journal.db"); }

 private:
  TempTree state_;
  std::string old_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

std::size_t CountLines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(CliUndo, PutsBackEveryFileTheRunWroteWithItsModeAndLeavesTheEditedOne) {
  OwnJournal journal;
  TempTree tree;
  const std::string a = tree.Write("a.txt", kProseGbk);
  const std::string b = tree.Write("b.txt", kShortGbk);
  const std::string d = tree.Write("d.txt", Bom8(kShortUtf8));
  const std::string c = tree.Write("sub/c.txt", "plain ascii\r\n");
  ASSERT_EQ(::chmod(a.c_str(), 0640), 0);
  const CommandResult run = RunTool("txtenc", {"convert", "--to", "utf-8", tree.root()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_EQ(Hex(ReadAll(a)), Hex(Bom8(kProseUtf8)));
  tree.Write("b.txt", "edited after the run");

  const CommandResult runs = RunTool("txtenc", {"runs"});
  EXPECT_EQ(runs.exitCode, 0) << runs.err;
  ASSERT_EQ(CountLines(runs.out), 1u) << runs.out;
  EXPECT_NE(runs.out.find("\t" + tree.root() + "\tUTF-8\t3 changed\tfinished\tcommand line\n"),
            std::string::npos)
      << runs.out;

  const CommandResult undo = RunTool("txtenc", {"undo"});
  EXPECT_EQ(undo.exitCode, 1) << undo.err;
  // Newest first: the subfolder's file was replaced last.
  EXPECT_EQ(Lines(undo.out),
            (std::vector<std::string>{"restored: " + c, "left alone (changed since): " + b,
                                      "restored: " + a}));
  EXPECT_EQ(Hex(ReadAll(a)), Hex(kProseGbk));
  EXPECT_EQ(StatOf(a).st_mode & 07777, 0640u);
  EXPECT_EQ(ReadAll(c), "plain ascii\r\n");
  EXPECT_EQ(ReadAll(b), "edited after the run");
  EXPECT_EQ(Hex(ReadAll(d)), Hex(Bom8(kShortUtf8)));
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
  // Undone but for the edited file, which txtenc undo RUN would try again.
  EXPECT_NE(RunTool("txtenc", {"runs"}).out.find("finished, partly undone (1 left)"),
            std::string::npos);

  // A second undo (of the newest run not undone at all) changes nothing, even with a
  // file back in the run's bytes, and points to the run undone in part.
  tree.Write("a.txt", Bom8(kProseUtf8));
  const CommandResult again = RunTool("txtenc", {"undo"});
  EXPECT_EQ(again.exitCode, 2);
  EXPECT_EQ(again.out, "");
  const std::string id = runs.out.substr(0, runs.out.find('\t'));
  EXPECT_EQ(again.err, "txtenc: nothing to undo: no run to undo\ntxtenc: run " + id +
                           " was undone in part; txtenc undo " + id + " tries the files it left\n");
  EXPECT_EQ(Hex(ReadAll(a)), Hex(Bom8(kProseUtf8)));
  EXPECT_EQ(ReadAll(b), "edited after the run");
}

TEST(CliUndo, ARunKilledMidwayIsUndoneAndNoTemporaryIsLeft) {
  OwnJournal journal;
  TempTree tree;
  // Large files keep each replacement long enough for the kill to land inside some.
  const std::string big = [] {
    std::string s;
    while (s.size() < (1u << 20)) s += kProseGbk;
    return s;
  }();
  constexpr int kFiles = 60;
  for (int i = 0; i < kFiles; ++i) tree.Write("f" + std::to_string(100 + i) + ".txt", big);
  SpawnedTool convert = SpawnTool("txtenc", {"convert", "--to", "utf-8", tree.root()});
  ASSERT_FALSE(convert.ReadLine().empty());
  ASSERT_EQ(::kill(convert.pid, SIGKILL), 0);
  convert.ReadRest();
  ASSERT_EQ(convert.Wait(), 128 + SIGKILL);

  const CommandResult runs = RunTool("txtenc", {"runs"});
  EXPECT_NE(runs.out.find("\tdied\t"), std::string::npos) << runs.out;
  // Every file it replaced counts as changed, the last renamed ones too, and none it
  // did not, before anything has cleaned up after it.
  int replaced = 0;
  for (int i = 0; i < kFiles; ++i) {
    replaced += ReadAll(tree.Path("f" + std::to_string(100 + i) + ".txt")) != big;
  }
  ASSERT_GE(replaced, 1);
  const std::size_t counted = runs.out.find(" changed\t");
  ASSERT_NE(counted, std::string::npos) << runs.out;
  const std::size_t from = runs.out.rfind('\t', counted) + 1;
  EXPECT_EQ(std::stoi(runs.out.substr(from, counted - from)), replaced) << runs.out;
  const CommandResult undo = RunTool("txtenc", {"undo"});
  EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
  EXPECT_GE(CountLines(undo.out), 1u);
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_TRUE(ReadAll(tree.Path("f" + std::to_string(100 + i) + ".txt")) == big) << i;
  }
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
}

// Stopped by a signal, undo ends by that same signal, as convert does.
class CliUndoSignal : public ::testing::TestWithParam<int> {};

TEST_P(CliUndoSignal, StopsAnUndoBetweenFilesAndAnotherUndoFinishesIt) {
  const int signal = GetParam();
  OwnJournal journal;
  TempTree tree;
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) tree.Write("f" + std::to_string(1000 + i) + ".txt", kShortGbk);
  ASSERT_EQ(RunTool("txtenc", {"convert", "--to", "utf-8", tree.root()}).exitCode, 0);

  // A one-page pipe read only after the signal: undo blocks on its output after a
  // few dozen lines, so the signal surely comes in the middle.
  SpawnedTool undo = SpawnTool("txtenc", {"undo"}, 4096);
  const std::string first = undo.ReadLine();
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(::kill(undo.pid, signal), 0);
  const std::string rest = undo.ReadRest();
  EXPECT_EQ(undo.Wait(), 128 + signal);  // killed by the signal (an exit status stays below)
  const std::size_t printed = 1 + CountLines(rest);
  EXPECT_LT(printed, static_cast<std::size_t>(kFiles));
  std::size_t restored = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::string bytes = ReadAll(tree.Path("f" + std::to_string(1000 + i) + ".txt"));
    EXPECT_TRUE(bytes == kShortGbk || bytes == Bom8(kShortUtf8)) << i;
    restored += bytes == kShortGbk;
  }
  EXPECT_EQ(restored, printed);  // each file said restored is, and no other
  EXPECT_TRUE(tree.Find(".txtenc-").empty());

  const CommandResult finish = RunTool("txtenc", {"undo"});
  EXPECT_EQ(finish.exitCode, 0) << finish.err;
  EXPECT_EQ(CountLines(finish.out), kFiles - printed);
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(Hex(ReadAll(tree.Path("f" + std::to_string(1000 + i) + ".txt"))), Hex(kShortGbk));
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, CliUndoSignal, ::testing::Values(SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::string(sigabbrev_np(param.param));
                         });

TEST(CliJournal, ConvertRefusesToStartWithoutAJournalUnlessToldTo) {
  TempTree tree;
  const std::string a = tree.Write("a.txt", kProseGbk);
  // Places no one can make a journal in, root included: below a regular file, and
  // a folder where the database should be.
  TempTree state;
  state.Write("file", "x");
  state.MakeFolder("folder/txtenc/journal.db");
  for (const std::string& home : {state.Path("file"), state.Path("folder")}) {
    ::setenv("XDG_STATE_HOME", home.c_str(), 1);
    const CommandResult refused = RunTool("txtenc", {"convert", "--to", "utf-8", tree.root()});
    EXPECT_EQ(refused.exitCode, 1) << home;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(CountLines(refused.err), 1u) << refused.err;
    EXPECT_NE(refused.err.find("--no-journal"), std::string::npos) << refused.err;
    EXPECT_EQ(Hex(ReadAll(a)), Hex(kProseGbk));
    // Below a regular file, the line says why the folder could not be made.
    if (home == state.Path("file")) {
      EXPECT_NE(refused.err.find("cannot make the folder " + home + "/txtenc: Not a directory"),
                std::string::npos)
          << refused.err;
    }
    const CommandResult undo = RunTool("txtenc", {"undo"});
    EXPECT_EQ(undo.exitCode, 2);
    EXPECT_EQ(CountLines(undo.err), 1u) << undo.err;
  }
  const CommandResult unjournaled =
      RunTool("txtenc", {"convert", "--no-journal", "--to", "utf-8", tree.root()});
  EXPECT_EQ(unjournaled.exitCode, 0) << unjournaled.err;
  EXPECT_EQ(Hex(ReadAll(a)), Hex(Bom8(kProseUtf8)));
  ::unsetenv("XDG_STATE_HOME");
}

TEST(CliUndo, ARunGivenARelativeFolderIsUndoneFromAnywhere) {
  OwnJournal journal;
  TempTree tree;
  const std::string a = tree.Write("notes/a.txt", kProseGbk);
  const std::string b = tree.Write("notes/sub/b.txt", kShortGbk);
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(::chdir(tree.root().c_str()), 0);
  for (const char* jobs : {"1", "2"}) {
    const CommandResult run =
        RunTool("txtenc", {"convert", "--jobs", jobs, "--to", "utf-8", "notes"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(::chdir("/"), 0);
    const CommandResult undo = RunTool("txtenc", {"undo"});
    EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
    EXPECT_EQ(Hex(ReadAll(a)), Hex(kProseGbk)) << jobs;
    EXPECT_EQ(Hex(ReadAll(b)), Hex(kShortGbk)) << jobs;
    ASSERT_EQ(::chdir(tree.root().c_str()), 0);
  }
  ASSERT_EQ(::chdir(here), 0);
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
}

TEST(CliJournal, UsageErrorsAndAnEmptyJournal) {
  OwnJournal journal;
  const std::vector<std::vector<std::string>> usage = {
      {"undo", "x"}, {"undo", "0"}, {"undo", "-1"}, {"undo", "1", "2"}, {"runs", "extra"}};
  for (const auto& args : usage) {
    const CommandResult r = RunTool("txtenc", args);
    EXPECT_EQ(r.exitCode, 2) << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(CountLines(r.err), 1u) << r.err;
  }
  const CommandResult runs = RunTool("txtenc", {"runs"});
  EXPECT_EQ(runs.exitCode, 0);
  EXPECT_EQ(runs.out, "");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"undo"}, std::vector<std::string>{"undo", "7"}}) {
    const CommandResult undo = RunTool("txtenc", args);
    EXPECT_EQ(undo.exitCode, 2);
    EXPECT_EQ(CountLines(undo.err), 1u) << undo.err;
  }
  // Dry runs write nothing and keep no run.
  TempTree tree;
  tree.Write("a.txt", kProseGbk);
  ASSERT_EQ(RunTool("txtenc", {"convert", "--dry-run", "--to", "utf-8", tree.root()}).exitCode, 0);
  EXPECT_EQ(RunTool("txtenc", {"runs"}).out, "");
}

// One run or undo at a time over a tree, and one undo at a time of a run: the second
// refuses in one line and changes nothing, and goes through once the first is over.
TEST(CliUndo, OneUndoOfARunAndOneRunOrUndoOfATreeAtATime) {
  OwnJournal own;
  TempTree tree;
  const std::string a = tree.Write("a.txt", kProseGbk);
  ASSERT_EQ(RunTool("txtenc", {"convert", "--to", "utf-8", tree.root()}).exitCode, 0);
  std::string error;
  std::unique_ptr<journal::Journal> other = journal::Journal::Open(own.Path(), &error);
  ASSERT_NE(other, nullptr) << error;
  const std::int64_t run = other->Runs().at(0).id;
  auto refused = [&](const std::vector<std::string>& args, int exitCode) {
    const CommandResult r = RunTool("txtenc", args);
    EXPECT_EQ(r.exitCode, exitCode) << args[0] << ": " << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(CountLines(r.err), 1u) << r.err;
    EXPECT_EQ(Hex(ReadAll(a)), Hex(Bom8(kProseUtf8)));
  };
  {
    // Another process undoing the run.
    const std::unique_ptr<platform::FileLock> undoing = other->LockRun(run);
    ASSERT_NE(undoing, nullptr);
    refused({"undo"}, 2);
    refused({"undo", std::to_string(run)}, 2);
  }
  // Another process working on the tree (holding it for as long as it lives).
  ASSERT_TRUE(other->HoldTree(tree.root(), &error)) << error;
  refused({"undo"}, 2);
  tree.Write("b.txt", kShortGbk);
  refused({"convert", "--to", "utf-8", tree.root()}, 1);
  EXPECT_EQ(Hex(ReadAll(tree.Path("b.txt"))), Hex(kShortGbk));
  other.reset();
  const CommandResult undo = RunTool("txtenc", {"undo"});
  EXPECT_EQ(undo.exitCode, 0) << undo.err;
  EXPECT_EQ(Hex(ReadAll(a)), Hex(kProseGbk));
}

// txtenc runs only looks: it makes no journal where there is none and writes nothing
// to one that is there. Folder names are shown with their control characters
// escaped, so that each run stays one line of tab-separated columns; undo -0 ends
// its lines with NUL, for names holding a line break.
TEST(CliJournal, RunsOnlyLooksAndNamesStayOneLine) {
  OwnJournal own;
  const CommandResult none = RunTool("txtenc", {"runs"});
  EXPECT_EQ(none.exitCode, 0) << none.err;
  EXPECT_EQ(none.out, "");
  EXPECT_FALSE(platform::PathExists(own.Path()));
  EXPECT_FALSE(platform::PathExists(platform::FolderOf(own.Path())));

  TempTree tree;
  const std::string a = tree.Write("odd\tname\nhere/a\nb.txt", kProseGbk);
  ASSERT_EQ(RunTool("txtenc", {"convert", "--to", "utf-8", tree.Path("odd\tname\nhere")}).exitCode,
            0);
  const std::string before = ReadAll(own.Path());
  const CommandResult runs = RunTool("txtenc", {"runs"});
  EXPECT_EQ(runs.exitCode, 0) << runs.err;
  ASSERT_EQ(CountLines(runs.out), 1u) << runs.out;
  EXPECT_NE(runs.out.find("\t" + tree.root() + "/odd\\tname\\nhere\tUTF-8\t1 changed\t"),
            std::string::npos)
      << runs.out;
  EXPECT_EQ(ReadAll(own.Path()), before);

  const CommandResult undo = RunTool("txtenc", {"undo", "-0"});
  EXPECT_EQ(undo.exitCode, 0) << undo.err;
  EXPECT_EQ(undo.out, "restored: " + a + '\0');
  EXPECT_EQ(Hex(ReadAll(a)), Hex(kProseGbk));
}

// A low limit on open files lowers how much a run does at once, never its results:
// at every limit the run either refuses in one line and changes nothing, or converts
// every file; the lowest limits refuse, and somewhere above them the run starts.
TEST(CliJournal, AtEveryOpenFileLimitARunRefusesOrConvertsEverything) {
  OwnJournal own;
  bool refused = false;
  bool ran = false;
  for (int limit = 6; limit <= 26; ++limit) {
    SCOPED_TRACE(limit);
    TempTree tree;
    std::vector<std::string> files;
    for (int i = 0; i < 24; ++i) {
      files.push_back(tree.Write((i % 2 ? "a/" : "b/c/") + std::to_string(i) + ".txt", kShortGbk));
    }
    for (const char* jobs : {"1", "4"}) {
      const CommandResult r =
          RunTool("txtenc", {"convert", "-q", "-j", jobs, "--to", "utf-8", tree.root()},
                  "ulimit -n " + std::to_string(limit) + " && exec ");
      if (r.exitCode != 0) {
        refused = true;
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.out, "") << jobs;
        EXPECT_EQ(CountLines(r.err), 1u) << r.err;
        for (const std::string& f : files) ASSERT_EQ(Hex(ReadAll(f)), Hex(kShortGbk)) << jobs;
        continue;
      }
      ran = true;
      for (const std::string& f : files) ASSERT_EQ(Hex(ReadAll(f)), Hex(Bom8(kShortUtf8))) << jobs;
      const CommandResult undo = RunTool("txtenc", {"undo"});
      ASSERT_EQ(undo.exitCode, 0) << undo.err;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(ran);
}

// The journal's disk fills up during a run: the files whose originals could not be
// kept are left as they were, standard error names the full disk, and the run is
// recorded as ended, not as died. Needs root, for a small file system of its own.
TEST(CliJournal, AJournalDiskThatFillsUpIsNamedAndTheRunStillEnds) {
  TempTree state;
  if (::geteuid() != 0 ||
      ::mount("tmpfs", state.root().c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) {
    GTEST_SKIP() << "needs root to mount a small file system";
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{state.root()};
  const char* old = std::getenv("XDG_STATE_HOME");
  const std::string oldState = old != nullptr ? old : "";
  ::setenv("XDG_STATE_HOME", state.root().c_str(), 1);

  // Prose whose originals compress to more than the disk holds: 1.6 MB of GBK.
  TempTree tree;
  std::mt19937 random(7);
  std::vector<std::string> files;
  for (int i = 0; i < 40; ++i) {
    std::string text;
    for (int c = 0; c < 20000; ++c) {
      text += kProseGbk.substr(2 * (random() % (kProseGbk.size() / 2)), 2);
    }
    files.push_back(tree.Write("f" + std::to_string(i) + ".txt", text));
  }
  std::vector<std::string> originals;
  for (const std::string& f : files) originals.push_back(ReadAll(f));

  const CommandResult r = RunTool("txtenc", {"convert", "--to", "utf-8", tree.root()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.out.find("（无法保存原文件）"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("originals could not be kept"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the disk is full"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("cannot record the end"), std::string::npos) << r.err;
  std::size_t converted = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string now = ReadAll(files[i]);
    if (now != originals[i]) {
      ++converted;
      EXPECT_EQ(now.substr(0, 3), "\xEF\xBB\xBF") << files[i];
    }
  }
  // Ended, and kept only when it changed a file.
  const CommandResult runs = RunTool("txtenc", {"runs"});
  EXPECT_EQ(runs.out.find("\tdied\t"), std::string::npos) << runs.out;
  EXPECT_EQ(runs.out.empty(), converted == 0) << runs.out;
  ::setenv("XDG_STATE_HOME", oldState.c_str(), 1);
}

}  // namespace
}  // namespace txtenc
