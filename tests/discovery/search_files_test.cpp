/*
 * Builds trees in a temporary folder and checks what SearchFiles lists and in what order, and how
 * it splits '|'-separated pattern lists. It also checks which links it follows, what it reports as
 * skipped and why, how it pumps the calling thread's messages and honours a stop flag, and how it
 * walks a tree deeper than the path limit. Search and Report turn results into paths relative to
 * the tree root. Report also interleaves skipped items with listed files using each item's
 * listedBefore count. Tests that need a refused folder chmod it and run the search through
 * RunAsOrdinaryUser.
 */
#include "discovery/search_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/message_queue.h"
#include "tests/support/as_user.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace txtenc {
namespace {

using txtenc::testing::RunAsOrdinaryUser;
using txtenc::testing::TempTree;
using Names = std::vector<std::string>;

// Paths below the tree's root, for readable expectations.
Names Relative(const TempTree& tree, const TextList& list) {
  Names out;
  for (const std::string& p : list) {
    // rfind at position 0 is a prefix test. Paths outside the root are kept unchanged.
    out.push_back(p.rfind(tree.root() + "/", 0) == 0 ? p.substr(tree.root().size() + 1) : p);
  }
  return out;
}

Names Search(const TempTree& tree, const std::string& patterns, const std::string& sub = "") {
  TextList list;
  const std::int32_t count =
      SearchFiles(sub.empty() ? tree.root() : tree.Path(sub), patterns, list, true, true);
  // The list starts empty, so the returned count must equal the number of entries.
  EXPECT_EQ(count, static_cast<std::int32_t>(list.size()));
  return Relative(tree, list);
}

// A tree with the shapes users have: nested folders, capitals, hidden entries, a
// folder named like a text file, spaces and Chinese names, other file types.
void MakeSampleTree(const TempTree& tree) {
  tree.Write("b.txt", "b");
  tree.Write("A.TXT", "a");
  tree.Write("c.log", "c");
  tree.Write("notes.txt.bak", "x");
  tree.Write(".hidden.txt", "h");
  tree.Write("sub/inner.txt", "i");
  tree.Write("sub/deeper/deep.txt", "d");
  tree.Write("sub/z.log", "z");
  // This folder is entered, but never listed itself, although its name matches *.txt.
  tree.Write("x.txt/inside.txt", "f");  // a folder whose name ends in .txt
  tree.Write(".hidden dir/secret.txt", "s");
  tree.Write("中文 目录/笔记.txt", "n");
  // Contributes nothing to any expected list.
  tree.MakeFolder("empty");
}

struct SearchCase {
  const char* what;
  const char* patterns;
  Names expected;
};

class SearchTreeTest : public ::testing::TestWithParam<SearchCase> {};

// Within each folder, every pattern in turn lists its matching file names in byte order. Then each
// subfolder is walked the same way, in byte order of names: '.hidden dir', 'sub', 'x.txt', and
// last the Chinese-named folder, whose UTF-8 bytes sort highest.
TEST_P(SearchTreeTest, ListsInDepthFirstStableOrder) {
  TempTree tree;
  MakeSampleTree(tree);
  EXPECT_EQ(Search(tree, GetParam().patterns), GetParam().expected);
}

// Matching ignores case and takes hidden names. notes.txt.bak is not listed, because the pattern
// must match the whole name.
const Names kAllTxt = {".hidden.txt",
                       "A.TXT",
                       "b.txt",
                       ".hidden dir/secret.txt",
                       "sub/inner.txt",
                       "sub/deeper/deep.txt",
                       "x.txt/inside.txt",
                       "中文 目录/笔记.txt"};

// Empty items from stray separators match nothing, so leading, trailing and doubled separators add
// no matches. A name matching two items is listed once for each, as c.log and b.txt show.
INSTANTIATE_TEST_SUITE_P(
    Patterns, SearchTreeTest,
    ::testing::Values(
        SearchCase{"txt", "*.txt", kAllTxt}, SearchCase{"leading separator", "|*.txt", kAllTxt},
        SearchCase{"trailing separator", "*.txt|", kAllTxt},
        SearchCase{"two trailing separators", "*.txt||", kAllTxt},
        SearchCase{
            "txt then log",
            "*.txt|*.log",
            {".hidden.txt", "A.TXT", "b.txt", "c.log", ".hidden dir/secret.txt", "sub/inner.txt",
             "sub/z.log", "sub/deeper/deep.txt", "x.txt/inside.txt", "中文 目录/笔记.txt"}},
        SearchCase{"doubled separator inside",
                   "*.log||*.log",
                   {"c.log", "c.log", "sub/z.log", "sub/z.log"}},
        SearchCase{
            "a file matching two patterns is listed twice",
            "*.txt|b*",
            {".hidden.txt", "A.TXT", "b.txt", "b.txt", ".hidden dir/secret.txt", "sub/inner.txt",
             "sub/deeper/deep.txt", "x.txt/inside.txt", "中文 目录/笔记.txt"}},
        SearchCase{"question mark is one character", "?.txt", {"A.TXT", "b.txt"}},
        SearchCase{"question mark takes a chinese character", "??.txt", {"中文 目录/笔记.txt"}},
        SearchCase{"no match", "*.doc", {}}, SearchCase{"empty pattern text", "", {}},
        SearchCase{"a utf-8 character before the separator",
                   "*记|*.log|笔记.txt",
                   {"c.log", "sub/z.log", "中文 目录/笔记.txt"}}),
    txtenc::testing::CaseNamer());

TEST(SearchFiles, ATrailingSeparatorChangesNothing) {
  TempTree tree;
  MakeSampleTree(tree);
  TextList without;
  TextList with;
  SearchFiles(tree.root(), "*.txt", without, true, true);
  SearchFiles(tree.root() + "/", "*.txt", with, true, true);
  EXPECT_EQ(without, with);
  // The working folder gets one separator, never two.
  for (const std::string& p : with) EXPECT_EQ(p.find("//"), std::string::npos) << p;
}

TEST(SearchFiles, MissingEmptyAndDotOnlyFoldersListNothing) {
  TempTree tree;
  tree.MakeFolder("only-dots");
  TextList list;
  // A missing folder, an empty folder, and a plain file given as the folder all list nothing and
  // return 0.
  EXPECT_EQ(SearchFiles(tree.Path("missing"), "*.txt", list, true, true), 0);
  EXPECT_EQ(SearchFiles(tree.Path("only-dots"), "*.txt", list, true, true), 0);
  EXPECT_TRUE(list.empty());
  // A file named as the folder is no folder.
  tree.Write("plain.txt", "p");
  EXPECT_EQ(SearchFiles(tree.Path("plain.txt"), "*.txt", list, true, true), 0);
}

TEST(SearchFiles, AnEmptyFolderTextNeverMeansTheRoot) {
  TextList list = {"kept"};
  // The return value is the size of the list. With recursion the list is appended to, so the entry
  // already there counts and the result is 1; the empty folder text searches nothing.
  EXPECT_EQ(SearchFiles("", "*", list, true, true), 1);
  EXPECT_EQ(list, TextList{"kept"});
  EXPECT_EQ(SearchFiles("", "*", list, true, false), 0);  // not recursing empties it first
}

TEST(SearchFiles, FlagsChooseBareNamesAndOneLevel) {
  TempTree tree;
  MakeSampleTree(tree);
  TextList list = {"old entry"};
  // Without recursion the list is replaced rather than appended to, and only the bare names of the
  // top folder are counted.
  EXPECT_EQ(SearchFiles(tree.root(), "*.txt", list, false, false), 3);
  EXPECT_EQ(list, (TextList{".hidden.txt", "A.TXT", "b.txt"}));
  // Recursing appends to what the list holds.
  TextList appended = {"old entry"};
  SearchFiles(tree.Path("sub"), "*.txt", appended, false, true);
  EXPECT_EQ(appended, (TextList{"old entry", "inner.txt", "deep.txt"}));
}

// 'loop' and 'self' lead back into folders already being walked and add nothing. 'out' and 'up'
// lead outside the start and are not entered. A file link outside is listed. 'inside' is followed,
// and because it sorts before 'sub' its b.txt comes first. The dangling link is left out.
TEST(SearchFiles, LinkLoopsEndAndLinksLeavingTheFolderAreNotFollowed) {
  TempTree tree;
  tree.Write("root/a.txt", "a");
  tree.Write("root/sub/b.txt", "b");
  tree.Link("root/sub/loop", "..");  // back to an ancestor
  tree.Link("root/sub/self", ".");   // to itself
  tree.Write("outside/o.txt", "o");
  tree.Link("root/out", tree.Path("outside"));               // a folder outside the start
  tree.Link("root/up", "/");                                 // the whole file system
  tree.Link("root/o-link.txt", tree.Path("outside/o.txt"));  // a file outside: listed
  tree.Link("root/inside", "sub");                           // a folder inside: followed
  tree.Link("root/dangling.txt", "nothing.txt");
  EXPECT_EQ(Search(tree, "*.txt", "root"),
            (Names{"root/a.txt", "root/o-link.txt", "root/inside/b.txt", "root/sub/b.txt"}));
}

TEST(SearchFiles, FifosAreNeverListed) {
  TempTree tree;
  tree.Fifo("pipe.txt");
  tree.Write("real.txt", "r");
  EXPECT_EQ(Search(tree, "*.txt"), Names{"real.txt"});
}

TEST(SearchFiles, ServesTheThreadsMessagesAndStopsWhenAsked) {
  TempTree tree;
  for (int i = 0; i < 20; ++i) tree.Write("f" + std::to_string(i) + ".txt", "x");
  std::atomic<bool> stop{false};
  int handled = 0;
  // Three messages are queued before the search starts. The search must drain them all, running
  // both handlers, as the empty Peek afterwards confirms.
  auto queue = platform::CurrentThreadQueue();
  queue->Post(platform::Message{1, [&] { ++handled; }});
  queue->PostQuit();  // removed like any other message
  queue->Post(platform::Message{2, [&] {
                                  ++handled;
                                  stop = true;
                                }});
  TextList list;
  SearchFiles(tree.root(), "*.txt", list, true, true, &stop);
  EXPECT_EQ(handled, 2);
  platform::Message left;
  EXPECT_FALSE(queue->Peek(&left, false));
  // The stop took effect after the first file, whose pump ran the handler.
  EXPECT_EQ(list.size(), 1u);
}

// ---- What the search leaves out, each with its reason ------------------------------

const char* ReasonName(SkipReason reason) {
  // Short labels for Report's lines. '?' covers any value outside the listed enumerators.
  switch (reason) {
    case SkipReason::kFolderUnreadable:
      return "unreadable";
    case SkipReason::kPathTooLong:
      return "too long";
    case SkipReason::kLinkOutside:
      return "outside";
    case SkipReason::kLinkLoop:
      return "loop";
    case SkipReason::kDanglingLink:
      return "dangling";
    case SkipReason::kNotRegularFile:
      return "not regular";
    case SkipReason::kFolderChanged:
      return "changed";
  }
  return "?";
}

// The list and the skipped items in one sequence, as a run reports them.
std::string Report(const TempTree& tree, const std::string& folder) {
  TextList list;
  std::vector<SkippedItem> skipped;
  SearchFiles(folder, "*.txt", list, true, true, nullptr, &skipped);
  std::string out;
  std::size_t s = 0;
  // i runs up to list.size() inclusive, so skipped items found after the last listed file are
  // still printed. For example, a skipped item with listedBefore 1 is printed after entry 0 and
  // before entry 1.
  for (std::size_t i = 0; i <= list.size(); ++i) {
    for (; s < skipped.size() && skipped[s].listedBefore <= i; ++s) {
      out += std::string("[") + ReasonName(skipped[s].reason) + "] " +
             Relative(tree, {skipped[s].path}).front() + "\n";
    }
    if (i < list.size()) out += Relative(tree, {list[i]}).front() + "\n";
  }
  return out;
}

// The expected report follows the walk. First come the root's own *.txt names in byte order:
// a.txt, dangling.txt, pipe.txt, self.txt. Then come its folders: locked, out and sub. A link to
// itself is reported as a loop.
TEST(SearchFiles, ReportsEverythingItLeavesOutWithItsReasonInWalkOrder) {
  TempTree tree;
  tree.Write("root/a.txt", "a");
  tree.Write("root/locked/hidden.txt", "h");
  ASSERT_EQ(::chmod(tree.Path("root/locked").c_str(), 0), 0);
  tree.Write("root/sub/b.txt", "b");
  tree.Link("root/sub/loop", "..");
  tree.Link("root/dangling.txt", "nothing.txt");
  tree.Link("root/self.txt", "self.txt");
  tree.Fifo("root/pipe.txt");
  tree.Link("root/dangling-folder", "gone");  // not named *.txt: not part of the run
  tree.Write("outside/o.txt", "o");
  tree.Link("root/out", tree.Path("outside"));
  // The tree's root is opened to others so that the ordinary user can reach root/.
  // RunAsOrdinaryUser returns an optional, which must hold the report.
  ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
  const std::optional<std::string> report =
      RunAsOrdinaryUser([&] { return Report(tree, tree.Path("root")); });
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(*report,
            "root/a.txt\n"
            "[dangling] root/dangling.txt\n"
            "[not regular] root/pipe.txt\n"
            "[loop] root/self.txt\n"
            "[unreadable] root/locked\n"
            "[outside] root/out\n"
            "root/sub/b.txt\n"
            "[loop] root/sub/loop\n");
}

TEST(SearchFiles, AChosenFolderThatCannotBeListedIsReportedNotEmpty) {
  TempTree tree;
  tree.Write("locked/a.txt", "a");
  ASSERT_EQ(::chmod(tree.Path("locked").c_str(), 0), 0);
  ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
  const std::optional<std::string> report =
      RunAsOrdinaryUser([&] { return Report(tree, tree.Path("locked")); });
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(*report, "[unreadable] locked\n");
  // Nothing at all by that name, and an empty folder, are not failures to list.
  EXPECT_EQ(Report(tree, tree.Path("missing")), "[unreadable] missing\n");
  tree.MakeFolder("empty");
  EXPECT_EQ(Report(tree, tree.Path("empty")), "");
}

TEST(SearchFiles, APatternHoldingASlashListsNothing) {
  TempTree tree;
  tree.Write("a.txt", "a");
  tree.Write("sub/b.txt", "b");
  EXPECT_EQ(Search(tree, "../*.txt", "sub"), Names{});
  EXPECT_EQ(Search(tree, "sub/*.txt|*.txt", "sub"), Names{"sub/b.txt"});
}

TEST(SearchFiles, NamesThatAreNotUtf8AreListedAsTheyAre) {
  TempTree tree;
  tree.Write("\xD6\xD0\xCE\xC4.txt", "gbk name");         // 中文.txt in GBK
  tree.Write("\xB1\xCA\xBC\xC7/\xFF.txt", "stray byte");  // 笔记/ÿ in GBK and Latin-1
  // Names are listed as raw bytes, with no conversion.
  EXPECT_EQ(Search(tree, "*.txt"), (Names{"\xD6\xD0\xCE\xC4.txt", "\xB1\xCA\xBC\xC7/\xFF.txt"}));
}

TEST(SearchFiles, ATreeDeeperThanThePathLimitIsListedWholeWithoutAStack) {
  TempTree tree;
  constexpr int kDepth = 5000;
  // Built through descriptors: most of these paths are longer than the system takes.
  int fd = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  struct stat deepest {};
  // Each folder is made and opened relative to the previous descriptor, which is then closed. This
  // keeps only one descriptor open and never passes a long path.
  for (int depth = 1; depth <= kDepth; ++depth) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << depth;
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0) << depth;
    ::close(fd);
    fd = next;
    // Files go only at depths 10 and 5000, so the list must hold exactly two entries.
    if (depth == 10 || depth == kDepth) {
      const int file = ::openat(fd, "a.txt", O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(file, 0);
      ::close(file);
    }
  }
  // The deepest folder's device and inode are kept, to compare with the identity the search
  // records.
  ASSERT_EQ(::fstat(fd, &deepest), 0);
  ::close(fd);
  TextList list;
  std::vector<SkippedItem> skipped;
  ListedFolders where;
  // For each listed file, ListedFolders records an index into its folders. Each folder holds its
  // path below the start and its device and inode.
  SearchFiles(tree.root(), "*.txt", list, true, true, nullptr, &skipped, &where);
  std::string tenDeep;
  for (int depth = 1; depth <= 10; ++depth) tenDeep += depth == 1 ? "d" : "/d";
  std::string allDeep;
  for (int depth = 1; depth <= kDepth; ++depth) allDeep += depth == 1 ? "d" : "/d";
  // Every folder is opened from the one above it, so no path is ever too long.
  EXPECT_EQ(list, (TextList{tree.Path(tenDeep + "/a.txt"), tree.Path(allDeep + "/a.txt")}));
  EXPECT_TRUE(skipped.empty());
  // Where each file is: its folder below the start, and the folder's identity.
  ASSERT_EQ(where.of.size(), 2u);
  ASSERT_EQ(where.folders.size(), 2u);
  EXPECT_EQ(where.folders[where.of[0]].below, tenDeep);
  EXPECT_EQ(where.folders[where.of[1]].below, allDeep);
  EXPECT_EQ(where.folders[where.of[1]].id,
            (platform::FolderId{static_cast<std::uint64_t>(deepest.st_dev),
                                static_cast<std::uint64_t>(deepest.st_ino)}));
  // The library's recursive removal stops at the path limit; rm does not.
  EXPECT_EQ(std::system(("rm -rf " + txtenc::testing::ShellQuote(tree.Path("d"))).c_str()), 0);
}

TEST(SplitPatterns, KeepsEmptyItemsExceptAfterTheLastSeparator) {
  // Splitting drops only the empty item after a final separator. So '|' gives one empty item,
  // 'a||b|' keeps the middle one, and an empty string gives no items.
  EXPECT_EQ(SplitPatterns(""), Names{});
  EXPECT_EQ(SplitPatterns("|"), Names{""});
  EXPECT_EQ(SplitPatterns("a||b|"), (Names{"a", "", "b"}));
  EXPECT_EQ(SplitPatterns("|a"), (Names{"", "a"}));
  // A three-byte character right before "|": the separator is not swallowed.
  EXPECT_EQ(SplitPatterns("*中|*.log"), (Names{"*中", "*.log"}));
}

}  // namespace
}  // namespace txtenc
