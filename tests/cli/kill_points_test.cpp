// A run ended by SIGKILL at each named point of its write order (journal/kill_points.h):
// whatever the point, the next undo cleans up after it, puts every original back and
// leaves nothing of the run in the tree. Built only where kill points are honoured.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/cli/write_order.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace txtenc {
namespace {

using namespace txtenc::testing;

class KillPoints : public ::testing::TestWithParam<Kill> {};

TEST_P(KillPoints, TheNextUndoRecoversAndPutsEveryOriginalBack) {
  const Kill kill = GetParam();
  TempTree state;
  ::setenv("XDG_STATE_HOME", state.root().c_str(), 1);
  TempTree tree;
  // Three groups of a parallel run, over two folders, in two encodings.
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < kFilesInThreeGroups; ++i) {
    const bool prose = i % 3 == 0;
    files.emplace_back(tree.Write((i % 2 ? "a/f" : "b/f") + std::to_string(i) + ".txt",
                                  prose ? kProseGbk : kShortGbk),
                       std::string(prose ? kProseGbk : kShortGbk));
  }
  ::setenv("TXTENC_KILL_AT", kill.at.c_str(), 1);
  const CommandResult killed =
      RunTool("txtenc", {"convert", "-q", "--jobs", kill.jobs, "--to", "utf-8", tree.root()});
  ::unsetenv("TXTENC_KILL_AT");
  ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.err;

  // Died; or, killed as it recorded its last renames with its end, finished.
  const CommandResult runs = RunTool("txtenc", {"runs"});
  EXPECT_TRUE(runs.out.empty() || runs.out.find("\tdied\t") != std::string::npos ||
              runs.out.find("\tfinished\t") != std::string::npos)
      << runs.out;
  const CommandResult undo = RunTool("txtenc", {"undo"});
  // Nothing may have been renamed yet (killed before the first rename): then there is
  // nothing to undo, and every file is as it was all the same.
  EXPECT_TRUE(undo.exitCode == 0 || undo.exitCode == 2) << undo.exitCode << undo.err;
  for (const auto& [path, original] : files) {
    ASSERT_EQ(Hex(ReadAll(path)), Hex(original)) << path;
  }
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
  // The journal agrees: the run is undone, or it changed nothing and is not kept.
  const CommandResult after = RunTool("txtenc", {"runs"});
  EXPECT_TRUE(after.out.empty() || after.out.find(", undone\t") != std::string::npos) << after.out;
  ::unsetenv("XDG_STATE_HOME");
}

INSTANTIATE_TEST_SUITE_P(WriteOrder, KillPoints, ::testing::ValuesIn(WriteOrderKills()), KillName);

// Without a journal nothing notes a run's temporaries: a run killed between making
// them and renaming them over their files leaves them in the tree, and the next run
// over that tree removes them before it makes its own.
TEST(KillPointsNoJournal, TheNextRunRemovesTheTemporariesAKilledRunLeft) {
  TempTree state;
  ::setenv("XDG_STATE_HOME", state.root().c_str(), 1);
  TempTree tree;
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {
    paths.push_back(tree.Write((i % 2 ? "a/f" : "b/f") + std::to_string(i) + ".txt", kShortGbk));
  }
  // Killed within a group: its other files' temporaries are made and not yet renamed.
  ::setenv("TXTENC_KILL_AT", "after-rename:5", 1);
  const CommandResult killed = RunTool(
      "txtenc", {"convert", "-q", "--no-journal", "--jobs", "2", "--to", "utf-8", tree.root()});
  ::unsetenv("TXTENC_KILL_AT");
  ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.err;
  ASSERT_FALSE(tree.Find(".txtenc-").empty()) << "the kill left no temporary to remove";

  // A dry run writes nothing, and removes nothing either.
  const std::size_t left = tree.Find(".txtenc-").size();
  ASSERT_EQ(
      RunTool("txtenc", {"convert", "-q", "--dry-run", "--to", "utf-8", tree.root()}).exitCode, 0);
  EXPECT_EQ(tree.Find(".txtenc-").size(), left);

  const CommandResult again =
      RunTool("txtenc", {"convert", "-q", "--no-journal", "--to", "utf-8", tree.root()});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
  for (const std::string& path : paths)
    ASSERT_EQ(Hex(ReadAll(path)), Hex(Bom8(kShortUtf8))) << path;
  ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace txtenc
