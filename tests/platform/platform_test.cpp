// Our stand-ins for the operating system's services.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

#include "platform/dir_search.h"
#include "platform/file_status.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/task_queue.h"
#include "tests/support/as_user.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_tree.h"

namespace txtenc::platform {
namespace {

// One table row. `what` names the generated test through CaseNamer, and `matches` is the expected
// result of MatchesWildcard(pattern, name).
struct WildcardCase {
  const char* what;
  const char* pattern;
  const char* name;
  bool matches;
};

class WildcardTest : public ::testing::TestWithParam<WildcardCase> {};

// Each row runs once. A failure is reported under the row's `what` name, so the table below reads
// as the specification.
TEST_P(WildcardTest, Matches) {
  EXPECT_EQ(MatchesWildcard(GetParam().pattern, GetParam().name), GetParam().matches);
}

// The rows fix these rules. ASCII letters fold case on both sides ("*.TxT" matches "notes.txt"),
// but non-ASCII bytes compare as they are. "*.*" and "a.*" also match names without a dot, yet
// "a.*" still refuses "ab". "?" takes one whole character, so "中" fits and "ab" does not. An empty
// pattern matches nothing, while "*" matches the empty name.
INSTANTIATE_TEST_SUITE_P(
    Cases, WildcardTest,
    ::testing::Values(WildcardCase{"plain", "*.txt", "a.txt", true},
                      WildcardCase{"capitals", "*.txt", "NOTES.TXT", true},
                      WildcardCase{"mixed case pattern", "*.TxT", "notes.txt", true},
                      WildcardCase{"longer extension", "*.txt", "a.txta", false},
                      WildcardCase{"backup", "*.txt", "a.txt.bak", false},
                      WildcardCase{"only the extension", "*.txt", ".txt", true},
                      WildcardCase{"star star", "*.*", "noextension", true},
                      WildcardCase{"star star dot", "*.*", ".", true},
                      WildcardCase{"star star dots", "*.*", "..", true},
                      WildcardCase{"dot star without dot", "a.*", "a", true},
                      WildcardCase{"question", "?.txt", "a.txt", true},
                      WildcardCase{"question two", "?.txt", "ab.txt", false},
                      WildcardCase{"question chinese", "?.txt", "中.txt", true},
                      WildcardCase{"chinese literal", "笔记*", "笔记本.txt", true},
                      WildcardCase{"non ascii is not folded", "\xC3\xA9.txt", "\xC3\x89.txt",
                                   false},
                      WildcardCase{"empty pattern", "", "a", false},
                      WildcardCase{"star alone", "*", "", true},
                      WildcardCase{"stars merged", "a***b", "axxb", true},
                      WildcardCase{"backtrack to the last star", "*ab*cd", "xabyabzcd", true},
                      WildcardCase{"last star cannot reach", "*ab*cd", "xabyabzc", false},
                      WildcardCase{"question after star", "*?c", "c", false},
                      WildcardCase{"dot star after star", "*a.*", "xa", true},
                      WildcardCase{"dot star keeps its dot", "a.*", "ab", false},
                      WildcardCase{"star over gbk bytes", "*.txt", "\xD6\xD0\xCE\xC4.txt", true},
                      WildcardCase{"star over stray bytes", "*\xE4.txt", "\xE4\xE4.txt", true}),
    txtenc::testing::CaseNamer());

// All three patterns face a 255-byte name of 'a' with no 'b'. The first two can only fail at their
// final literal, and the third succeeds because it ends in a star. No timer is set here, so a slow
// matcher shows as a test that runs long rather than as a failed expectation.
TEST(MatchesWildcard, ManyStarsAgainstALongNameTakeNoTimeToFail) {
  // Trying every split for every star took minutes here.
  const std::string name(255, 'a');
  EXPECT_FALSE(MatchesWildcard("*****b", name));
  EXPECT_FALSE(MatchesWildcard("*a*a*a*a*a*a*a*a*a*a*b", name));
  EXPECT_TRUE(MatchesWildcard("*a*a*a*a*a*a*a*a*a*a*", name));
}

// The tree holds one entry of each kind: b.txt and B.txt side by side, a folder, a FIFO, a link to
// a file, a dangling link and a self-link. The expected order a.TXT, B.txt, b.txt shows that
// sorting folds case first and puts B.txt ahead of b.txt where folding ties them.
TEST(DirSearch, DeliversMatchesInCaseFoldedOrderWithTheirKinds) {
  txtenc::testing::TempTree tree;
  tree.Write("b.txt", "");
  tree.Write("B.txt", "");
  tree.Write("a.TXT", "");
  // Writing c.txt/inner makes c.txt a folder whose own name matches the pattern.
  tree.Write("c.txt/inner", "");
  tree.Fifo("p.txt");
  tree.Link("l.txt", "b.txt");
  tree.Link("dangling.txt", "nowhere");
  // A link naming itself cannot be resolved; it must come back as kLinkLoop rather than as a
  // dangling link.
  tree.Link("self.txt", "self.txt");
  DirSearch search;
  FindData data;
  std::vector<std::string> names;
  std::vector<EntryKind> kinds;
  // FindFirst and FindNext return whether they placed an entry in `data`. Error() is read only
  // after the loop ends, and a normal end must leave it at 0.
  for (bool more = search.FindFirst(tree.root() + "/*.txt", &data); more;
       more = search.FindNext(&data)) {
    names.push_back(data.name);
    kinds.push_back(data.kind);
    // isLink describes the entry itself, while `kind` describes what the link reaches: l.txt is
    // kFile, dangling.txt is kDanglingLink and self.txt is kLinkLoop.
    EXPECT_EQ(data.isLink,
              data.name == "l.txt" || data.name == "dangling.txt" || data.name == "self.txt");
  }
  EXPECT_EQ(search.Error(), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"a.TXT", "B.txt", "b.txt", "c.txt", "dangling.txt",
                                             "l.txt", "p.txt", "self.txt"}));
  EXPECT_EQ(kinds,
            (std::vector<EntryKind>{EntryKind::kFile, EntryKind::kFile, EntryKind::kFile,
                                    EntryKind::kFolder, EntryKind::kDanglingLink, EntryKind::kFile,
                                    EntryKind::kOther, EntryKind::kLinkLoop}));
}

// FindFirst returns false four ways, and Error() tells them apart. It gives 0 for a readable
// folder without matches and for a path ending in a slash with no pattern, ENOENT for a missing
// folder, and ENOTDIR when the folder part is a file.
TEST(DirSearch, TellsAFolderThatCannotBeReadFromOneWithoutMatches) {
  txtenc::testing::TempTree tree;
  tree.Write("empty/notes.md", "");
  DirSearch search;
  FindData data;
  EXPECT_FALSE(search.FindFirst(tree.root() + "/empty/*.txt", &data));
  EXPECT_EQ(search.Error(), 0);
  EXPECT_FALSE(search.FindFirst(tree.root() + "/", &data));  // no pattern
  EXPECT_EQ(search.Error(), 0);
  EXPECT_FALSE(search.FindFirst(tree.root() + "/missing/*", &data));
  EXPECT_EQ(search.Error(), ENOENT);
  EXPECT_FALSE(search.FindFirst(tree.Path("empty/notes.md") + "/*", &data));
  EXPECT_EQ(search.Error(), ENOTDIR);
}

// StatusOf follows links and LinkStatusOf does not. A link to a file is kFile with that file's
// inode when followed and kLink when not; a dangling link followed is kMissing with ENOENT.
TEST(PathStatus, SaysWhatAPathNamesWithAndWithoutFollowingLinks) {
  txtenc::testing::TempTree tree;
  const std::string file = tree.Write("a.txt", "x");
  const std::string link = tree.Link("l", file);
  const std::string dangling = tree.Link("d", "nowhere");
  EXPECT_EQ(StatusOf(file).kind, PathKind::kFile);
  EXPECT_EQ(StatusOf(tree.root()).kind, PathKind::kFolder);
  EXPECT_EQ(StatusOf(tree.Fifo("p")).kind, PathKind::kOther);
  EXPECT_EQ(StatusOf(link).kind, PathKind::kFile);
  EXPECT_EQ(StatusOf(link).inode, StatusOf(file).inode);
  EXPECT_EQ(LinkStatusOf(link).kind, PathKind::kLink);
  EXPECT_EQ(StatusOf(dangling).kind, PathKind::kMissing);
  EXPECT_EQ(StatusOf(dangling).error, ENOENT);
  // The empty path gives kMissing with ENOENT and size 0 from both calls. A 5000-byte name must
  // report ENAMETOOLONG rather than a generic failure.
  EXPECT_EQ(StatusOf("").kind, PathKind::kMissing);
  for (const PathStatus& none : {StatusOf(""), LinkStatusOf("")}) {
    EXPECT_EQ(none.error, ENOENT);
    EXPECT_EQ(none.size, 0);
  }
  EXPECT_EQ(StatusOf(std::string(5000, 'x')).error, ENAMETOOLONG);
  EXPECT_TRUE(IsFolder(tree.root()));
  EXPECT_FALSE(IsFolder(file));
  EXPECT_TRUE(IsLink(link));
  EXPECT_FALSE(IsLink(file));
}

// The answer comes before any write. It is yes for a plain file and a link to it, and no for a
// read-only file, a dangling link, a FIFO, a missing file, or a file whose identity differs from
// the one passed in.
TEST(CanReplaceFileContents, SaysNoWhereAReplacementWouldFailBeforeWriting) {
  txtenc::testing::TempTree tree;
  const std::string plain = tree.Write("plain.txt", "x");
  const std::string readOnly = tree.Write("ro.txt", "x");
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  const std::string link = tree.Link("link.txt", plain);
  const std::string dangling = tree.Link("dangling.txt", "nowhere");
  const std::string fifo = tree.Fifo("pipe.txt");
  EXPECT_TRUE(CanReplaceFileContents(plain));
  EXPECT_TRUE(CanReplaceFileContents(link));
  // Mode 0444 must be refused even when the test runs as root, whose rights would let an open for
  // writing succeed.
  EXPECT_FALSE(CanReplaceFileContents(readOnly));  // even for root
  EXPECT_FALSE(CanReplaceFileContents(dangling));
  EXPECT_FALSE(CanReplaceFileContents(fifo));
  EXPECT_FALSE(CanReplaceFileContents(tree.Path("missing.txt")));
  FileIdentity other;
  // Only the size is set, to a value the one-byte file cannot have, so this identity cannot match
  // plain.txt.
  other.size = 12345;
  EXPECT_FALSE(CanReplaceFileContents(plain, &other));
  // Temporaries here carry the .txtenc- prefix. Finding none shows the answers above were reached
  // without creating one.
  EXPECT_TRUE(tree.Find(".txtenc-").empty());  // nothing written to find out
  // The rest needs root, to chown files to nobody and then drop to that user; other users end the
  // test here.
  if (::geteuid() != 0) return;
  // As an ordinary user: a file of somebody else's that anybody may write, a file in
  // a folder that is not writable, and the user's own file where both are fine.
  ASSERT_EQ(::chmod(tree.root().c_str(), 0777), 0);
  // plain.txt stays owned by the test's user but becomes writable by anybody, and the check as
  // nobody must still say no.
  ASSERT_EQ(::chmod(plain.c_str(), 0666), 0);
  const std::string own = tree.Write("own.txt", "x");
  ASSERT_EQ(::chown(own.c_str(), txtenc::testing::kNobody, txtenc::testing::kNobody), 0);
  const std::string locked = tree.Write("locked/own.txt", "x");
  ASSERT_EQ(::chown(locked.c_str(), txtenc::testing::kNobody, txtenc::testing::kNobody), 0);
  // locked/own.txt belongs to nobody, but its folder is 0755 and not nobody's, so nobody cannot
  // write there and the answer must be no.
  ASSERT_EQ(::chmod(tree.Path("locked").c_str(), 0755), 0);
  // The three checks run in a child process as nobody. A failed switch of user or a crashed child
  // also yields false, failing the expectation.
  EXPECT_TRUE(txtenc::testing::AsUnprivilegedUser([&] {
    return !CanReplaceFileContents(plain) && CanReplaceFileContents(own) &&
           !CanReplaceFileContents(locked);
  }));
}

// A figure set for testing replaces AvailableMemory until nullopt resets it. After that the real
// figure, assumed above 1000 bytes, returns.
TEST(AvailableMemory, IsSomethingAndCanBeSetForATest) {
  const std::uint64_t real = AvailableMemory();
  EXPECT_GT(real, 0u);
  SetAvailableMemoryForTesting(1000);
  EXPECT_EQ(AvailableMemory(), 1000u);
  SetAvailableMemoryForTesting(std::nullopt);
  EXPECT_GT(AvailableMemory(), 1000u);
}

TEST(AvailableMemory, RoomForASmallRequestMayComeFromTheLastProbeButNeverPastTheRealRoom) {
  // Every real request decides like the probe itself, cached or not.
  const std::uint64_t real = AvailableMemory();
  EXPECT_TRUE(HasRoomFor(1));
  EXPECT_TRUE(HasRoomFor(1));  // answered from the probe just made
  // The largest uint64 can never fit, so the cached answer for small requests must not be reused
  // for this one.
  EXPECT_FALSE(HasRoomFor(std::numeric_limits<std::uint64_t>::max()));
  // A thousandth of the real figure should fit, unless memory shrinks sharply between the two
  // probes.
  EXPECT_TRUE(HasRoomFor(real / 1000));
  // A test's figure is never overruled by an earlier, larger probe.
  SetAvailableMemoryForTesting(1000);
  // With the figure set to 1000, exactly 1000 fits and 1001 does not: the limit is inclusive.
  EXPECT_TRUE(HasRoomFor(1000));
  EXPECT_FALSE(HasRoomFor(1001));
  SetAvailableMemoryForTesting(std::nullopt);
  EXPECT_TRUE(HasRoomFor(1));
}

// The task posted from inside task 2 still runs within the same RunPending call, after it, which
// gives 1, 2, 3.
TEST(TaskQueue, RunsEveryTaskInOrderIncludingOnesPostedWhileRunning) {
  TaskQueue queue;
  std::vector<int> ran;
  queue.Post([&] { ran.push_back(1); });
  queue.Post([&] {
    ran.push_back(2);
    queue.Post([&] { ran.push_back(3); });
  });
  queue.RunPending();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  queue.RunPending();  // nothing left: runs nothing again
  EXPECT_EQ(ran.size(), 3u);
}

// The wake descriptor lets a poll loop sleep until work arrives. A post from another thread must
// make it readable, and RunPending must drain it so that a 0 ms poll afterwards finds nothing.
TEST(TaskQueue, APostFromAnotherThreadWakesAPollAndRunningClearsTheWake) {
  TaskQueue queue;
  ASSERT_GE(queue.WakeDescriptor(), 0);
  pollfd wake{queue.WakeDescriptor(), POLLIN, 0};
  EXPECT_EQ(::poll(&wake, 1, 0), 0);  // nothing posted: not readable
  int ran = 0;
  std::thread poster([&] { queue.Post([&] { ++ran; }); });
  ASSERT_EQ(::poll(&wake, 1, 30000), 1);  // woken by the post, not by the timeout
  // Joining before RunPending makes sure Post has returned, so the task is already queued when
  // RunPending looks.
  poster.join();
  queue.RunPending();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(::poll(&wake, 1, 0), 0);
}

// ---- Replacing a file in stages ---------------------------------------------------

std::string Contents(const std::string& path) {
  // Reads the bytes whole in binary mode, so no translation changes what the comparisons see.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The identity recorded by reading the file now. Later calls take it as `expected` to tell whether
// the file changed since.
FileIdentity IdentityOf(const std::string& path) { return ReadRegularFile(path).identity; }

// The order is PrepareReplacement (writes the temporary), Flush, Commit, then FlushFolder. The
// target keeps its old bytes through every step before Commit.
TEST(Replacement, StagesRunInOrderAndOnlyTheCommitChangesTheFile) {
  txtenc::testing::TempTree tree;
  const std::string path = tree.Write("a.txt", "old");
  const FileIdentity read = IdentityOf(path);
  Replacement r = PrepareReplacement(path, "new bytes", &read);
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(r.Folder(), tree.root());
  EXPECT_EQ(r.Target(), path);
  // Through a link, the link's target is what gets replaced (and journaled).
  tree.Link("link.txt", "a.txt");
  {
    // Prepared without an identity and dropped at the block's end, so its temporary is gone before
    // the final Find.
    const Replacement viaLink = PrepareReplacement(tree.Path("link.txt"), "other");
    EXPECT_EQ(viaLink.Target(), RealPath(path));
  }
  EXPECT_EQ(Contents(r.TempPath()), "new bytes");
  EXPECT_EQ(Contents(path), "old");
  ASSERT_TRUE(r.Flush());
  EXPECT_EQ(Contents(path), "old");
  ASSERT_TRUE(r.Commit());
  EXPECT_TRUE(FlushFolder(r.Folder()));
  EXPECT_EQ(Contents(path), "new bytes");
  // After a commit the temporary has become the file, so none may remain.
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
}

// Each block ends a replacement another way. Afterwards the file must still hold "old" and no
// temporary may be left.
TEST(Replacement, EveryWayOfNotCommittingLeavesTheFileAndNoTemporary) {
  txtenc::testing::TempTree tree;
  const std::string path = tree.Write("a.txt", "old");
  const FileIdentity read = IdentityOf(path);
  {  // dropped after writing
    Replacement r = PrepareReplacement(path, "new", &read);
    ASSERT_TRUE(r.Ok());
  }
  {  // dropped after flushing
    Replacement r = PrepareReplacement(path, "new", &read);
    ASSERT_TRUE(r.Flush());
  }
  {  // discarded, then committed anyway
    Replacement r = PrepareReplacement(path, "new", &read);
    r.Discard();
    // After Discard the temporary is given up, so a later Commit must fail.
    EXPECT_FALSE(r.Commit());
  }
  {  // committed without its data flushed first
    Replacement r = PrepareReplacement(path, "new", &read);
    // Commit without a prior Flush must fail.
    EXPECT_FALSE(r.Commit());
  }
  {  // moved from: only the new owner holds the temporary
    Replacement first = PrepareReplacement(path, "new", &read);
    // Moving hands the temporary over: the moved-from object reports !Ok, and the single temporary
    // is gone once both objects are destroyed.
    Replacement second = std::move(first);
    EXPECT_TRUE(second.Ok());
    EXPECT_FALSE(first.Ok());  // NOLINT(bugprone-use-after-move): the moved-from state
  }
  EXPECT_EQ(Contents(path), "old");
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
}

// Between Flush and Commit the file is changed in three ways. Commit must notice that it no longer
// matches `read`, leave whatever is there untouched and remove its temporary.
TEST(Replacement, TheFileIsCheckedAgainJustBeforeTheRename) {
  txtenc::testing::TempTree tree;
  struct Case {
    const char* what;
    std::function<void(const std::string&)> meanwhile;
  };
  // A rewrite keeps the path but changes the identity, chmod 0400 changes the mode, and unlink
  // leaves nothing, in which case `expected` is the empty string.
  const Case cases[] = {
      {"rewritten", [&](const std::string&) { tree.Write("a.txt", "someone else's"); }},
      {"made read-only", [](const std::string& p) { ::chmod(p.c_str(), 0400); }},
      {"removed", [](const std::string& p) { ::unlink(p.c_str()); }},
  };
  for (const Case& c : cases) {
    // The chmod restores 0644 after the read-only case, so every round starts from the same mode.
    const std::string path = tree.Write("a.txt", "old");
    ::chmod(path.c_str(), 0644);
    const FileIdentity read = IdentityOf(path);
    Replacement r = PrepareReplacement(path, "new", &read);
    ASSERT_TRUE(r.Ok()) << c.what;
    ASSERT_TRUE(r.Flush()) << c.what;
    c.meanwhile(path);
    // Captured after the change, so the check below asserts that Commit altered nothing, not that
    // "old" is back.
    const std::string expected = PathExists(path) ? Contents(path) : "";
    EXPECT_FALSE(r.Commit()) << c.what;
    EXPECT_EQ(PathExists(path) ? Contents(path) : "", expected) << c.what;
    EXPECT_TRUE(tree.Find(".txtenc-").empty()) << c.what;
  }
}

// Both the bytes and the identity must match. A change in the last byte, a text one byte shorter,
// a changed mtime and a missing file each give false.
TEST(Replacement, FileHoldsExactlyComparesTheWholeFileOfTheSameIdentity) {
  txtenc::testing::TempTree tree;
  const std::string big(200000, 'x');  // longer than one piece of the comparison
  const std::string path = tree.Write("a.txt", big);
  const FileIdentity read = IdentityOf(path);
  EXPECT_TRUE(FileHoldsExactly(path, big, read));
  std::string differsAtEnd = big;
  differsAtEnd.back() = 'y';
  EXPECT_FALSE(FileHoldsExactly(path, differsAtEnd, read));
  EXPECT_FALSE(FileHoldsExactly(path, big.substr(1), read));
  tree.Write("a.txt", big);  // the same bytes, but another file than the one read
  FileIdentity other = read;
  // One nanosecond is enough for the identity to differ while the bytes stay equal.
  other.mtimeNanoseconds += 1;
  EXPECT_FALSE(FileHoldsExactly(path, big, other));
  EXPECT_FALSE(FileHoldsExactly(tree.Path("missing.txt"), big, read));
}

}  // namespace
}  // namespace txtenc::platform
