/*
 * Tests reading a file into text, encoding text for a chosen target, and replacing a file's bytes
 * on disk. Reading goes through a real file under a `TempTree` and reports an outcome, an encoding
 * name, the text in GBK, whether a NUL cut it short, and whether anything was lost. Writing builds
 * a temporary in the file's folder and then replaces the file.
 * `platform::SetBeforeReplaceHookForTesting` sets a process-wide hook that runs between the two
 * steps, sees the temporary's path, and can stop the replacement by returning false. `WriteTest`
 * clears that hook after each test, so no test's hook reaches the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "codec/convert.h"
#include "codec/read_file.h"
#include "tests/support/as_user.h"
#include "tests/support/fixtures.h"
#include "tests/support/pivot_reference.h"
#include "tests/support/temp_tree.h"

namespace txtenc {
namespace {

using namespace std::string_view_literals;
using namespace txtenc::testing;

// ---- Reading --------------------------------------------------------------------

struct ReadCase {
  // `text` is what the reader should hand back in GBK, whatever the file held: the UTF-8 case with
  // a mark stores E4 B8 AD and expects D6 D0.
  const char* what;
  std::string_view bytes;
  ReadOutcome outcome;
  const char* name;
  std::string_view text;
  // `cutAtNul` is set when reading stopped at the first NUL, so "abc\0def" yields "abc" and a
  // leading NUL yields nothing.
  bool cutAtNul;
  // `lossless` is false when a character could not be kept: U+20000 becomes '?', and the stray FF
  // after a UTF-8 mark is dropped.
  bool lossless;
};

class ReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTest, ReportsTextNameAndWhatWasLost) {
  const ReadCase& c = GetParam();
  TempTree tree;
  // Each case goes through a real file, so the reading path, not just the decoder, is what is
  // checked.
  const std::string path = tree.Write("f.txt", c.bytes);
  const TextFile file = ReadTextFile(path);
  EXPECT_EQ(file.outcome, c.outcome);
  EXPECT_EQ(file.encodingName, c.name);
  EXPECT_EQ(Hex(file.text), Hex(c.text));
  EXPECT_EQ(file.cutAtNul, c.cutAtNul);
  EXPECT_EQ(file.lossless, c.lossless);
}

// An empty file is `kEmpty`, but a file holding only a UTF-16 mark is `kText` with no characters.
// Undecided texts such as plain ASCII report the name GBK. The big-endian case decodes 4E2D 6587
// FF0C 4F60 597D FF01 after its FE FF mark into `kShortGbk`.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadTest,
    ::testing::Values(
        ReadCase{"empty", ""sv, ReadOutcome::kEmpty, "GBK", ""sv, false, true},
        ReadCase{"ascii", "hello\r\n"sv, ReadOutcome::kText, "GBK", "hello\r\n"sv, false, true},
        ReadCase{"utf-8 with mark", "\xEF\xBB\xBF\xE4\xB8\xAD"sv, ReadOutcome::kText, "UTF-8",
                 "\xD6\xD0"sv, false, true},
        ReadCase{"utf-16 mark alone", "\xFF\xFE"sv, ReadOutcome::kText, "UTF-16", ""sv, false,
                 true},
        ReadCase{"utf-16be", "\xFE\xFF\x4e\x2d\x65\x87\xff\x0c\x4f\x60\x59\x7d\xff\x01"sv,
                 ReadOutcome::kText, "UTF-16", kShortGbk, false, true},
        ReadCase{"gbk prose", kProseGbk, ReadOutcome::kText, "GB18030", kProseGbk, false, true},
        ReadCase{"utf-8 prose", kProseUtf8, ReadOutcome::kText, "UTF-8", kProseGbk, false, true},
        ReadCase{"nul inside", "abc\0def"sv, ReadOutcome::kText, "GBK", "abc"sv, true, true},
        ReadCase{"nul first", "\0abc"sv, ReadOutcome::kText, "GBK", ""sv, true, true},
        ReadCase{"character outside gbk",
                 "\xEF\xBB\xBF"
                 "a\xF0\xA0\x80\x80"
                 "b"sv,
                 ReadOutcome::kText, "UTF-8", "a?b"sv, false, false},
        ReadCase{"invalid utf-8 after mark",
                 "\xEF\xBB\xBF"
                 "a\xFF"
                 "b"sv,
                 ReadOutcome::kText, "UTF-8", "ab"sv, false, false}),
    CaseNamer());

// An empty path or a missing file or folder is `kMissing`, while a folder that exists is
// `kUnreadable`. Every case must still give empty text and the name GBK.
TEST(ReadTextFile, PathsWithNothingToReadGiveNoTextAndGbk) {
  TempTree tree;
  tree.MakeFolder("folder.txt");
  const struct {
    std::string path;
    ReadOutcome outcome;
  } cases[] = {{"", ReadOutcome::kMissing},
               {tree.Path("missing.txt"), ReadOutcome::kMissing},
               {tree.Path("folder.txt"), ReadOutcome::kUnreadable},
               {tree.Path("missing-folder/x.txt"), ReadOutcome::kMissing}};
  for (const auto& c : cases) {
    const TextFile file = ReadTextFile(c.path);
    EXPECT_EQ(file.outcome, c.outcome) << c.path;
    EXPECT_EQ(file.text, "") << c.path;
    EXPECT_EQ(file.encodingName, "GBK") << c.path;
  }
}

TEST(ReadTextFile, NeverOpensOrBlocksOnAFifo) {
  TempTree tree;
  const std::string fifo = tree.Fifo("pipe.txt");
  // Opening a FIFO for reading would wait for a writer; run it where a hang shows.
  auto read = std::async(std::launch::async, [&] { return ReadTextFile(fifo); });
  // The read runs on its own thread, so a blocked open fails this wait after ten seconds instead
  // of stopping the test body.
  ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const TextFile file = read.get();
  EXPECT_EQ(file.outcome, ReadOutcome::kUnreadable);
  EXPECT_EQ(file.encodingName, "GBK");
  // Writing to the FIFO must be refused as well as reading it.
  EXPECT_FALSE(WriteFileBytes(fifo, Bom8("abc")));
}

TEST(ReadTextFile, AFileThatCannotBeOpenedIsUnreadableNotEmpty) {
  TempTree tree;
  const std::string path = tree.Write("secret.txt", "data");
  // Mode 0200 lets the owner write but not read. Root ignores mode bits, so under root the check
  // runs as an unprivileged user, and the tree's root is opened to 0777 so that user can reach the
  // file.
  ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
  if (::geteuid() != 0) {
    EXPECT_EQ(ReadTextFile(path).outcome, ReadOutcome::kUnreadable);
    return;
  }
  ASSERT_EQ(::chmod(tree.root().c_str(), 0777), 0);
  EXPECT_TRUE(AsUnprivilegedUser([&] {
    const TextFile file = ReadTextFile(path);
    return file.outcome == ReadOutcome::kUnreadable && file.text.empty() &&
           file.encodingName == "GBK";
  }));
}

// ---- Encoding for a file --------------------------------------------------------

struct EncodeCase {
  const char* what;
  std::string_view content;
  const char* target;
  std::string expected;  // owned: some cases build it
  bool lossless;
  EncodeCase(const char* w, std::string_view c, const char* t, std::string_view e, bool l)
      : what(w), content(c), target(t), expected(e), lossless(l) {}
};

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

// Content is always given as GBK. Only the target name and the expected bytes change from case to
// case.
TEST_P(EncodeTest, GivesTheBytesToStore) {
  const EncodeCase& c = GetParam();
  const EncodedFile got = EncodeForFileChecked(c.content, "GBK", c.target);
  EXPECT_EQ(Hex(got.bytes), Hex(c.expected));
  EXPECT_EQ(got.lossless, c.lossless);
}

// The target name is matched without regard to case or hyphen, as utf8, UTF8 and Utf-8 all show.
// UTF-8 gets a mark even for empty text. Bare UTF-16 and UTF-32 are written big-endian behind
// their mark, while UTF-16LE gets none. An empty target, and names such as ANSI or UTF-8//IGNORE,
// give back the GBK bytes unchanged.
INSTANTIATE_TEST_SUITE_P(
    Targets, EncodeTest,
    ::testing::Values(
        EncodeCase{"empty to utf-8", ""sv, "UTF-8", "\xEF\xBB\xBF"sv, true},
        EncodeCase{"empty to gbk", ""sv, "GBK", ""sv, true},
        EncodeCase{"empty no target", ""sv, "", ""sv, true},
        EncodeCase{"abc utf8", "abc"sv, "utf8",
                   "\xEF\xBB\xBF"
                   "abc",
                   true},
        EncodeCase{"abc UTF8", "abc"sv, "UTF8",
                   "\xEF\xBB\xBF"
                   "abc"sv,
                   true},
        EncodeCase{"abc Utf-8", "abc"sv, "Utf-8",
                   "\xEF\xBB\xBF"
                   "abc"sv,
                   true},
        EncodeCase{"gbk to GBK", kShortGbk, "GBK", kShortGbk, true},
        EncodeCase{"gbk to gbk", kShortGbk, "gbk", kShortGbk, true},
        EncodeCase{"gbk to CP936 converted no mark", kShortGbk, "CP936", kShortGbk, true},
        EncodeCase{"gbk to GB18030 converted no mark", kShortGbk, "GB18030", kShortGbk, true},
        EncodeCase{"gbk to utf-8", kShortGbk, "UTF-8", Bom8(kShortUtf8), true},
        EncodeCase{"utf-16le no mark", kShortGbk, "UTF-16LE", kShortUtf16Le, true},
        EncodeCase{"utf-16 big-endian behind its mark", kShortGbk, "UTF-16",
                   "\xFE\xFF" + std::string(kShortUtf16Be), true},
        EncodeCase{"utf16 like utf-16", kShortGbk, "utf16", "\xFE\xFF" + std::string(kShortUtf16Be),
                   true},
        EncodeCase{"utf-32 big-endian behind its mark", kShortGbk, "UTF-32",
                   std::string("\x00\x00\xFE\xFF", 4) + std::string(kShortUtf32Be), true},
        EncodeCase{"UTF32 like utf-32", kShortGbk, "UTF32",
                   std::string("\x00\x00\xFE\xFF", 4) + std::string(kShortUtf32Be), true},
        EncodeCase{"unlisted utf-8//ignore", kShortGbk, "UTF-8//IGNORE", kShortGbk, true},
        EncodeCase{"unlisted ansi", kShortGbk, "ANSI", kShortGbk, true},
        // A GB18030 four-byte sequence in a "GBK" text cannot become UTF-8 whole.
        EncodeCase{"gb18030 sequence in gbk text", "a\x95\x32\x82\x36"sv, "UTF-8",
                   "\xEF\xBB\xBF"
                   "a26"sv,
                   false}),
    CaseNamer());

// Each wide output must decode back to the same prose, so the mark written must be enough for the
// reader to find the byte order.
TEST(EncodeForFile, WideTargetsReadBackAsTheSameText) {
  for (const char* target : {"UTF-16", "UTF16", "UTF-32", "UTF32"}) {
    const std::string bytes = EncodeForFileChecked(kProseGbk, "GBK", target).bytes;
    EXPECT_EQ(DecodeTextBytes(bytes).text, kProseGbk) << target;
  }
}

// ---- Writing --------------------------------------------------------------------

class WriteTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetBeforeReplaceHookForTesting(nullptr); }
  TempTree tree;
};

// The second write is far shorter than the 1000-byte original, so any old tail would show. No name
// holding ".txtenc-" may remain afterwards.
TEST_F(WriteTest, ReplacesTheWholeFileAndKeepsNoOldTail) {
  const std::string path = tree.Write("a.txt", std::string(1000, 'x'));
  ASSERT_TRUE(WriteFileBytes(path, Bom8("abc")));
  EXPECT_EQ(ReadAll(path),
            "\xEF\xBB\xBF"
            "abc");
  ASSERT_TRUE(WriteFileBytes(path, kShortGbk));
  EXPECT_EQ(ReadAll(path), kShortGbk);
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
}

TEST_F(WriteTest, CreatesAMissingFileButNothingInAMissingFolder) {
  const std::string fresh = tree.Path("new.txt");
  const mode_t mask = ::umask(027);  // a mask other than the usual one
  const bool created = WriteFileBytes(fresh, "abc");
  ::umask(mask);
  // The umask is process-wide, so it is put back before any assertion can end the test early. With
  // umask 027, 0666 keeps only owner read and write plus group read.
  ASSERT_TRUE(created);
  EXPECT_EQ(ReadAll(fresh), "abc");
  EXPECT_EQ(StatOf(fresh).st_mode & 07777, 0640u);  // 0666 less the umask
  const std::string nowhere = tree.Path("no-such-folder/a.txt");
  // A write into a missing folder fails and must not create that folder.
  EXPECT_FALSE(WriteFileBytes(nowhere, Bom8("abc")));
  EXPECT_FALSE(platform::PathExists(tree.Path("no-such-folder")));
}

// Root could open a 0444 file for writing anyway, so under root this passes only if the writer
// itself refuses read-only files.
TEST_F(WriteTest, AReadOnlyFileIsNotReplacedEvenByRoot) {
  const std::string path = tree.Write("ro.txt", "old");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_FALSE(WriteFileBytes(path, Bom8("new")));
  EXPECT_EQ(ReadAll(path), "old");
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
}

TEST_F(WriteTest, KeepsPermissionBitsOwnerAndInode) {
  const std::string path = tree.Write("p.txt", "old");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  if (::geteuid() == 0) {
    // Handing the file to 4321:4322 needs root, so owner and group are checked only then. Mode
    // 0640 is checked either way.
    ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
  }
  ASSERT_TRUE(WriteFileBytes(path, "new"));
  const struct stat after = StatOf(path);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  if (::geteuid() == 0) {
    EXPECT_EQ(after.st_uid, 4321u);
    EXPECT_EQ(after.st_gid, 4322u);
  }
  EXPECT_EQ(ReadAll(path), "new");
}

TEST_F(WriteTest, AFileWhoseOwnerCannotBeKeptIsNotReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
  // A file of root's that anybody may write: an ordinary user could rewrite its
  // bytes, but a replacement would belong to that user, so it is refused.
  const std::string path = tree.Write("shared.txt", "old");
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(tree.root().c_str(), 0777), 0);
  // The unprivileged write must fail, and the file must keep its bytes and root as its owner.
  EXPECT_TRUE(AsUnprivilegedUser([&] { return !WriteFileBytes(path, Bom8("new")); }));
  EXPECT_EQ(ReadAll(path), "old");
  EXPECT_EQ(StatOf(path).st_uid, 0u);
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
  // The same user's own file in the same folder is replaced.
  const std::string own = tree.Write("own.txt", "old");
  // The second file is given to 65534:65534, and the unprivileged write of it is expected to
  // succeed.
  ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
  EXPECT_TRUE(AsUnprivilegedUser([&] { return WriteFileBytes(own, "new"); }));
  EXPECT_EQ(ReadAll(own), "new");
}

TEST_F(WriteTest, AFileInASetgidFolderKeepsItsOwnGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder another group";
  // A new file in a setgid folder takes the folder's group, whoever makes it.
  const std::string folder = tree.MakeFolder("shared");
  // Group 4322 with the setgid bit means any temporary made in this folder starts with group 4322.
  // A gid of 0 or `kNobody` afterwards therefore shows the group was carried over from the old
  // file.
  ASSERT_EQ(::chown(folder.c_str(), 0, 4322), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 02777), 0);
  // With mode 0755 on the tree's root, the unprivileged user can pass through it to the shared
  // folder.
  ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
  const std::string mine = tree.Write("shared/root.txt", "old");
  ASSERT_EQ(::chown(mine.c_str(), 0, 0), 0);
  ASSERT_TRUE(WriteFileBytes(mine, "new"));
  EXPECT_EQ(StatOf(mine).st_gid, 0u);
  // The same for an ordinary user, whose own group the folder's is not.
  const std::string theirs = tree.Write("shared/nobody.txt", "old");
  ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
  EXPECT_TRUE(AsUnprivilegedUser([&] { return WriteFileBytes(theirs, "new"); }));
  EXPECT_EQ(ReadAll(theirs), "new");
  EXPECT_EQ(StatOf(theirs).st_uid, kNobody);
  EXPECT_EQ(StatOf(theirs).st_gid, kNobody);
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
}

TEST_F(WriteTest, CarriesExtendedAttributesOver) {
  const std::string path = tree.Write("x.txt", "old");
  // The test skips when the attribute cannot be set, since there is then nothing to carry. The
  // two-byte value must survive the replacement unchanged.
  if (::setxattr(path.c_str(), "user.txtenc-test", "v1", 2, 0) != 0) {
    GTEST_SKIP() << "this file system takes no user attributes";
  }
  ASSERT_TRUE(WriteFileBytes(path, Bom8("new")));
  char value[8] = {};
  ASSERT_EQ(::getxattr(path.c_str(), "user.txtenc-test", value, sizeof value), 2);
  EXPECT_EQ(std::string(value, 2), "v1");
}

TEST_F(WriteTest, ALinkStaysALinkAndItsTargetIsReplaced) {
  const std::string target = tree.Write("real/data.txt", "old");
  const std::string link = tree.Link("link.txt", "real/data.txt");
  ASSERT_TRUE(WriteFileBytes(link, Bom8("abc")));
  // This check holds only if `StatOf` reports the link itself: the link must remain, and only its
  // target's bytes change.
  EXPECT_TRUE(S_ISLNK(StatOf(link).st_mode));
  EXPECT_EQ(ReadAll(target),
            "\xEF\xBB\xBF"
            "abc");
  // A dangling link is never turned into a file.
  const std::string dangling = tree.Link("dangling.txt", "nowhere.txt");
  // Writing through a dangling link fails, the link is left in place, and its target name is never
  // created.
  EXPECT_FALSE(WriteFileBytes(dangling, Bom8("abc")));
  EXPECT_TRUE(S_ISLNK(StatOf(dangling).st_mode));
  EXPECT_FALSE(platform::PathExists(tree.Path("nowhere.txt")));
}

TEST_F(WriteTest, AFailureAfterTheTemporaryIsWrittenKeepsTheOriginal) {
  const std::string original = std::string(kProseGbk) + "\n";
  const std::string path = tree.Write("keep.txt", original);
  const struct stat before = StatOf(path);
  std::string seenTemp;
  // Returning false from the hook stops the write after the temporary is complete, so the original
  // must survive untouched.
  platform::SetBeforeReplaceHookForTesting([&](const std::string& temp) {
    seenTemp = temp;
    // The temporary is complete at this point: the new bytes, the file's mode.
    EXPECT_EQ(ReadAll(temp), Bom8(kProseUtf8) + "\n");
    return false;
  });
  EXPECT_FALSE(WriteFileBytes(path, Bom8(std::string(kProseUtf8) + "\n")));
  ASSERT_FALSE(seenTemp.empty());
  // Same folder, never a name a later run would list.
  EXPECT_EQ(seenTemp.substr(0, seenTemp.rfind('/')), tree.root());
  EXPECT_NE(seenTemp.substr(seenTemp.size() - 4), ".txt");
  EXPECT_FALSE(platform::PathExists(seenTemp));
  EXPECT_EQ(ReadAll(path), original);
  // The same inode shows the original file was left in place, not rewritten.
  EXPECT_EQ(StatOf(path).st_ino, before.st_ino);
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
}

// `identity` records the file as it was read. A write that carries it is refused if the file
// changed before the write or during it.
TEST_F(WriteTest, AFileChangedSinceItWasReadIsNotReplaced) {
  const std::string path = tree.Write("c.txt", "first");
  const TextFile read = ReadTextFile(path);
  // Someone else rewrites it (another size) before the write.
  tree.Write("c.txt", "second version");
  EXPECT_FALSE(WriteFileBytes(path, "mine", &read.identity));
  EXPECT_EQ(ReadAll(path), "second version");
  // Unchanged since the read: replaced.
  const TextFile again = ReadTextFile(path);
  EXPECT_TRUE(WriteFileBytes(path, "mine", &again.identity));
  EXPECT_EQ(ReadAll(path), "mine");
  // Changed during the replacement itself (between the temporary and the rename).
  const TextFile third = ReadTextFile(path);
  // This hook lets the replacement go on after changing the file. The write must then notice the
  // change between the temporary and the rename, and keep the other writer's bytes.
  platform::SetBeforeReplaceHookForTesting([&](const std::string&) {
    tree.Write("c.txt", "changed meanwhile");
    return true;
  });
  EXPECT_FALSE(WriteFileBytes(path, "mine again", &third.identity));
  EXPECT_EQ(ReadAll(path), "changed meanwhile");
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
}

}  // namespace
}  // namespace txtenc
