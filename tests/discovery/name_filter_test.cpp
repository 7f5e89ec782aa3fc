// Choosing files by name (--include, --exclude) and listing several arguments.
#include "discovery/name_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "discovery/list_arguments.h"
#include "discovery/search_files.h"
#include "platform/paths.h"
#include "tests/support/temp_tree.h"

namespace txtenc {
namespace {

using txtenc::testing::TempTree;
using Names = std::vector<std::string>;

TEST(NameFilter, IncludesReplaceTheDefaultAndExcludesWinOverThem) {
  // With no patterns at all, the filter lists names ending in .txt whatever their letter case, and
  // it enters every folder.
  NameFilter byDefault;
  EXPECT_TRUE(byDefault.Lists("a.txt"));
  EXPECT_TRUE(byDefault.Lists("A.TXT"));
  EXPECT_FALSE(byDefault.Lists("a.srt"));
  EXPECT_TRUE(byDefault.Enters("anything"));

  // Once Include has taken a pattern, only the included patterns decide what is listed. They
  // ignore case too, so '*.srt' lists a name ending '.SRT'.
  NameFilter subtitles;
  ASSERT_TRUE(subtitles.Include("*.srt"));
  ASSERT_TRUE(subtitles.Include("*.ass"));
  EXPECT_TRUE(subtitles.Lists("第一集.SRT"));
  EXPECT_TRUE(subtitles.Lists("x.ass"));
  EXPECT_FALSE(subtitles.Lists("notes.txt"));  // the default is replaced, not added to

  NameFilter some;
  // Excludes answer both questions: 'draft*' keeps the folder 'drafts' from being entered as well
  // as 'DRAFT-1.txt' from being listed. A pattern must match the whole name, so '.git' leaves
  // 'git' enterable.
  ASSERT_TRUE(some.Exclude("draft*"));
  ASSERT_TRUE(some.Exclude(".git"));
  EXPECT_FALSE(some.Lists("DRAFT-1.txt"));  // letters without case, as the includes
  EXPECT_TRUE(some.Lists("final.txt"));
  EXPECT_FALSE(some.Enters(".git"));
  EXPECT_FALSE(some.Enters("drafts"));
  EXPECT_TRUE(some.Enters("git"));

  NameFilter refused;
  // Include and Exclude refuse an empty pattern or one holding a slash by returning false, and the
  // filter stays as it was.
  EXPECT_FALSE(refused.Include("sub/*.txt"));  // matched on a name: a slash names nothing
  EXPECT_FALSE(refused.Exclude(""));
  EXPECT_FALSE(refused.Include(""));
  EXPECT_TRUE(refused.Lists("a.txt"));  // a refused pattern changes nothing
}

// A tree with what a user wants left out: version-control folders holding *.txt,
// other text types, and a link into an excluded folder.
void MakeTree(const TempTree& tree) {
  // Puts .txt files inside .git at two depths, so a filter that failed to exclude the folder would
  // list them.
  tree.Write("b.txt", "b");
  tree.Write("a.SRT", "a");
  tree.Write("lyrics.lrc", "l");
  tree.Write("notes.md", "n");
  tree.Write("draft.txt", "d");
  tree.Write(".git/COMMIT.txt", "g");
  tree.Write(".git/sub/deep.txt", "g");
  tree.Write("season 1/e01.srt", "e");
  tree.Write("season 1/e01.txt", "e");
  tree.Write("season 1/.git/x.txt", "g");
}

TEST(NameFilter, ASearchListsEachMatchingNameOnceAndNeverEntersAnExcludedFolder) {
  TempTree tree;
  MakeTree(tree);
  // The link reaches .git's files under another name, so the default case lists them as
  // to-git/COMMIT.txt and to-git/sub/deep.txt.
  tree.Link("to-git", ".git");  // entered under its own name, which is not excluded
  tree.Link("git-link.txt", ".git/COMMIT.txt");
  // Each case gives includes, excludes and the relative paths expected in walk order. In the
  // second case a.SRT matches both '*.srt' and 'a*' yet appears once. No .txt name appears there,
  // although '*.txt' is still passed to SearchFiles, because the filter's includes decide.
  const struct {
    const char* what;
    Names includes;
    Names excludes;
    Names expected;
  } cases[] = {
      {"the default",
       {},
       {".git"},
       {"b.txt", "draft.txt", "git-link.txt", "season 1/e01.txt", "to-git/COMMIT.txt",
        "to-git/sub/deep.txt"}},
      {"subtitles and lyrics, a name matching two patterns listed once",
       {"*.srt", "*.lrc", "a*"},
       {".git"},
       {"a.SRT", "lyrics.lrc", "season 1/e01.srt"}},
      {"files and folders by name",
       {"*.txt", "*.md"},
       {".git", "draft*", "to-git", "*link*"},
       {"b.txt", "notes.md", "season 1/e01.txt"}},
      {"an excluded folder name below the top",
       {"*"},
       {"season*", ".*", "to-*"},
       {"a.SRT", "b.txt", "draft.txt", "git-link.txt", "lyrics.lrc", "notes.md"}},
  };
  for (const auto& c : cases) {
    NameFilter names;
    for (const std::string& p : c.includes) ASSERT_TRUE(names.Include(p));
    for (const std::string& p : c.excludes) ASSERT_TRUE(names.Exclude(p));
    TextList list;
    std::vector<SkippedItem> skipped;
    SearchFiles(tree.root(), "*.txt", list, true, true, nullptr, &skipped, nullptr, &names);
    EXPECT_EQ(tree.Relative(list), c.expected) << c.what;
    // Every link here resolves and there are no special files, so nothing is expected to be
    // skipped.
    EXPECT_TRUE(skipped.empty()) << c.what << ": " << skipped.front().path;
  }
}

// Three leave-outs must stay silent: pipe.srt, because '*.txt' would never list it; the dangling
// gone.txt, because 'gone*' excludes it; and skip/pipe.txt, because the excluded folder 'skip' is
// never entered.
TEST(NameFilter, WhatTheSearchLeavesOutIsReportedOnlyForNamesItWouldList) {
  TempTree tree;
  tree.Fifo("pipe.txt");
  tree.Fifo("pipe.srt");
  tree.Link("gone.txt", "nothing");
  tree.Fifo("skip/pipe.txt");
  NameFilter names;
  ASSERT_TRUE(names.Exclude("gone*"));
  ASSERT_TRUE(names.Exclude("skip"));
  TextList list;
  std::vector<SkippedItem> skipped;
  SearchFiles(tree.root(), "*.txt", list, true, true, nullptr, &skipped, nullptr, &names);
  EXPECT_TRUE(list.empty());
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].path, tree.Path("pipe.txt"));
  EXPECT_EQ(skipped[0].reason, SkipReason::kNotRegularFile);
}

TEST(ListArguments, EachArgumentInTurnWithItsOwnFolder) {
  TempTree tree;
  MakeTree(tree);
  tree.Write("other/one.md", "o");
  tree.Write("other/two.txt", "t");
  tree.Fifo("other/fifo");
  NameFilter names;
  ASSERT_TRUE(names.Exclude(".git"));
  const std::atomic<bool> stop{false};
  // The folder 'season 1' yields only e01.txt, because e01.srt is not *.txt and its .git is
  // excluded. The last argument then lists e01.srt anyway, because it is given by name.
  const ListedRun run =
      ListArguments({tree.Path("other/one.md"), tree.Path("season 1"), tree.Path("other/fifo"),
                     tree.Path("notes.md"), tree.Path("season 1/e01.srt")},
                    names, stop);
  // A FILE is listed whatever its name, and as often as it is given.
  EXPECT_EQ(tree.Relative(run.list),
            (Names{"other/one.md", "season 1/e01.txt", "notes.md", "season 1/e01.srt"}));
  ASSERT_EQ(run.skipped.size(), 1u);
  EXPECT_EQ(run.skipped[0].path, tree.Path("other/fifo"));
  EXPECT_EQ(run.skipped[0].reason, SkipReason::kNotRegularFile);
  EXPECT_EQ(run.skipped[0].listedBefore, 2u);  // after the folder's one file
  // FolderRealOf(i) gives the real path of the folder for list entry i. For files found under a
  // folder argument that is the folder itself; for a file argument it is the containing folder.
  // Entry 2, notes.md, therefore gives the root.
  const std::string root = platform::RealPath(tree.root());
  EXPECT_EQ(run.FolderRealOf(0), root + "/other");
  EXPECT_EQ(run.FolderRealOf(1), root + "/season 1");
  EXPECT_EQ(run.FolderRealOf(2), root);
  EXPECT_EQ(run.FolderRealOf(3), root + "/season 1");
  EXPECT_EQ(run.CommonFolder(), root);

  // Skipped items of a later folder count the list entries of the earlier ones.
  tree.Fifo("season 1/late.txt");
  const ListedRun two = ListArguments({tree.Path("b.txt"), tree.Path("season 1")}, names, stop);
  ASSERT_EQ(two.skipped.size(), 1u);
  EXPECT_EQ(two.skipped[0].listedBefore, 2u);  // b.txt, then e01.txt, then late.txt
}

TEST(ListArguments, TheCommonFolderIsTheDeepestHoldingEveryArgument) {
  TempTree tree;
  tree.Write("a/b/c.txt", "c");
  tree.Write("a/bc/d.txt", "d");
  tree.Write("a/b/e/f.txt", "f");
  const std::string root = platform::RealPath(tree.root());
  const std::atomic<bool> stop{false};
  NameFilter names;
  // A folder argument counts as itself and a file argument as its folder, so both a/b and
  // a/b/c.txt give a/b.
  EXPECT_EQ(ListArguments({tree.Path("a/b")}, names, stop).CommonFolder(), root + "/a/b");
  EXPECT_EQ(ListArguments({tree.Path("a/b/c.txt")}, names, stop).CommonFolder(), root + "/a/b");
  EXPECT_EQ(ListArguments({tree.Path("a/b/e"), tree.Path("a/b")}, names, stop).CommonFolder(),
            root + "/a/b");
  // "a/b" is no folder of "a/bc": the common folder is a whole name.
  EXPECT_EQ(ListArguments({tree.Path("a/b"), tree.Path("a/bc")}, names, stop).CommonFolder(),
            root + "/a");
  // Runs filled in by hand test the edge cases directly: a set holding '/' gives '/' itself, not
  // an empty path.
  ListedRun top;
  top.folders = {{0, "/usr/share", nullptr}, {0, "/", nullptr}};
  EXPECT_EQ(top.CommonFolder(), "/");
  // Entries 0 and 1 give their own folders. Index 7 is beyond every entry's first field, so it
  // gives the last folder, /usr.
  top.folders = {{0, "/usr/share", nullptr}, {1, "/usr/lib", nullptr}, {2, "/usr", nullptr}};
  EXPECT_EQ(top.CommonFolder(), "/usr");
  EXPECT_EQ(top.FolderRealOf(0), "/usr/share");
  EXPECT_EQ(top.FolderRealOf(1), "/usr/lib");
  EXPECT_EQ(top.FolderRealOf(7), "/usr");
}

}  // namespace
}  // namespace txtenc
