/*
 * Tests the batch run from start to end on temporary folders. Each test writes files with known
 * bytes and runs RunBatch through FakeWindow. It then compares the appended log entries, and each
 * file's bytes, inode and mtime, with what the run should do. FakeWindow supplies the folder and
 * the target and records every entry. Its onAppend hook lets a test change files or request a stop
 * at a chosen entry, since the serial run logs each entry before it reads the next file. RunQuick
 * turns off the pause between files, and the RunBatchJobs suite repeats the cases that the
 * parallel run must log the same way with 1 and 3 jobs.
 */
#include "batch/run_batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "batch/stoppable_wait.h"
#include "codec/convert.h"
#include "codec/read_file.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "tests/support/as_user.h"
#include "tests/support/fixtures.h"
#include "tests/support/mixed_encodings.h"
#include "tests/support/temp_tree.h"

namespace txtenc {
namespace {

using namespace std::string_view_literals;
using namespace txtenc::testing;
using Entries = std::vector<std::string>;

// The run's request, and a log that records what the run appends.
class FakeWindow : public RunWindow {
 public:
  // The folder text the run is asked to search; tests set it empty, missing, to a file, or with a
  // trailing separator.
  std::string folder;
  // Chooses the target, which Request maps to Target: true asks for UTF-8, false for GBK.
  bool utf8 = true;
  // Every entry the run appended, in order; RunQuick returns a copy of it.
  Entries log;
  // Because it runs after the push, log.size() inside the hook already counts the entry just
  // appended, which tests use to act at the first or tenth entry.
  std::function<void(const std::string&)> onAppend;  // runs after each append

  // Built fresh from folder and utf8 on each call, so fields set after construction take effect.
  RunRequest Request() const { return RunRequest{folder, utf8 ? Target::kUtf8 : Target::kGbk}; }
  void AppendLog(const std::string& text) override {
    log.push_back(text);
    if (onAppend) onAppend(text);
  }
};

// Turns off the pause between files so a test does not sleep per file. A default std::stop_token
// has no stop state, so this run cannot be stopped; the stop test calls RunBatch itself to pass a
// real token.
Entries RunQuick(FakeWindow& window, BatchOptions options = {}) {
  options.pauseBetweenFiles = false;
  RunBatch(window.Request(), window, std::stop_token(), options);
  return window.log;
}

// What a file looked like before a run. Comparing all three fields catches a rewrite with
// identical bytes (new mtime) and a replacement under the same name (new inode).
struct Snapshot {
  std::string bytes;
  ino_t inode;
  struct timespec mtime;
};

// Captures the current bytes and stat of path; used before a run and again inside ExpectUntouched.
Snapshot Take(const std::string& path) {
  const struct stat st = StatOf(path);
  return Snapshot{ReadAll(path), st.st_ino, st.st_mtim};
}

// Bytes are compared as hex so a failure shows which bytes differ. The nanosecond part of mtime is
// checked too, since a rewrite within the same second would keep tv_sec.
void ExpectUntouched(const Snapshot& before, const std::string& path) {
  const Snapshot after = Take(path);
  EXPECT_EQ(Hex(after.bytes), Hex(before.bytes)) << path;
  EXPECT_EQ(after.inode, before.inode) << path;
  EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec) << path;
  EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec) << path;
}

// ---- Whole runs -----------------------------------------------------------------

// ASCII, GBK prose, an empty file, marked UTF-8, and UTF-16 in both byte orders.
void WriteMixedTree(const TempTree& tree) {
  // The two UTF-16 files carry their byte order marks: FF FE for little-endian, FE FF for
  // big-endian.
  tree.Write("a.txt", "plain ascii\n");
  tree.Write("b.txt", kProseGbk);
  tree.Write("c.txt", "");
  tree.Write("d.txt", Bom8(kShortUtf8));
  tree.Write("e.txt", "\xFF\xFE" + std::string(kShortUtf16Le));
  tree.Write("f.txt", "\xFE\xFF" + std::string(kShortUtf16Be));
}

// g.log gets no entry and keeps its bytes, so only .txt files are taken. sub/h.txt shows that
// subfolders are searched. ASCII and the empty file count as GBK and are rewritten as UTF-8 behind
// EF BB BF; the empty one becomes just those three bytes.
TEST(RunBatch, ToUtf8LogsEveryFileInListOrderAndRewritesWhatDiffers) {
  TempTree tree;
  const std::string dir = tree.root() + "/";
  WriteMixedTree(tree);
  tree.Write("g.log", kProseGbk);
  tree.Write("sub/h.txt", kProseUtf8);
  const Snapshot utf8Before = Take(tree.Path("sub/h.txt"));
  const Snapshot markedBefore = Take(tree.Path("d.txt"));
  const Snapshot logBefore = Take(tree.Path("g.log"));

  FakeWindow window;
  window.folder = tree.root();
  EXPECT_EQ(RunQuick(window), (Entries{
                                  "已修改编码【GBK >> UTF-8】：" + dir + "a.txt",
                                  "已修改编码【GB18030 >> UTF-8】：" + dir + "b.txt",
                                  "已修改编码【GBK >> UTF-8】：" + dir + "c.txt",
                                  "无需修改编码【UTF-8 = UTF-8】：" + dir + "d.txt",
                                  "已修改编码【UTF-16 >> UTF-8】：" + dir + "e.txt",
                                  "已修改编码【UTF-16 >> UTF-8】：" + dir + "f.txt",
                                  "无需修改编码【UTF-8 = UTF-8】：" + dir + "sub/h.txt",
                                  "修改完毕",
                              }));
  EXPECT_EQ(ReadAll(tree.Path("a.txt")), Bom8("plain ascii\n"));
  EXPECT_EQ(Hex(ReadAll(tree.Path("b.txt"))), Hex(Bom8(kProseUtf8)));
  EXPECT_EQ(Hex(ReadAll(tree.Path("c.txt"))), "EF BB BF");
  EXPECT_EQ(Hex(ReadAll(tree.Path("e.txt"))), Hex(Bom8(kShortUtf8)));
  EXPECT_EQ(Hex(ReadAll(tree.Path("f.txt"))), Hex(Bom8(kShortUtf8)));
  ExpectUntouched(utf8Before, tree.Path("sub/h.txt"));
  ExpectUntouched(markedBefore, tree.Path("d.txt"));
  ExpectUntouched(logBefore, tree.Path("g.log"));

  // A second run finds everything in UTF-8 and touches nothing.
  const Snapshot asciiNow = Take(tree.Path("a.txt"));
  // A second run must see all seven .txt files as UTF-8. The loop bound i + 1 < size leaves out
  // the eighth entry, the completion line.
  FakeWindow again;
  again.folder = tree.root();
  const Entries second = RunQuick(again);
  ASSERT_EQ(second.size(), 8u);
  for (std::size_t i = 0; i + 1 < second.size(); ++i) {
    EXPECT_EQ(second[i].rfind("无需修改编码【UTF-8 = UTF-8】：", 0), 0u) << second[i];
  }
  ExpectUntouched(asciiNow, tree.Path("a.txt"));
  // No file whose name contains .txtenc- is left behind by either run.
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
}

// To GBK, ASCII and the empty file are already GBK and keep inode and mtime. The detector names
// b.txt GB18030, so b.txt is rewritten yet ends with its original bytes; only its content is
// compared.
TEST(RunBatch, ToGbkRewritesEverythingThatIsNotExactlyGbk) {
  TempTree tree;
  const std::string dir = tree.root() + "/";
  WriteMixedTree(tree);
  const Snapshot asciiBefore = Take(tree.Path("a.txt"));
  const Snapshot emptyBefore = Take(tree.Path("c.txt"));

  FakeWindow window;
  window.folder = tree.root() + "/";  // with a trailing separator: no doubled one
  window.utf8 = false;
  EXPECT_EQ(RunQuick(window), (Entries{
                                  "无需修改编码【GBK = GBK】：" + dir + "a.txt",
                                  "已修改编码【GB18030 >> GBK】：" + dir + "b.txt",
                                  "无需修改编码【GBK = GBK】：" + dir + "c.txt",
                                  "已修改编码【UTF-8 >> GBK】：" + dir + "d.txt",
                                  "已修改编码【UTF-16 >> GBK】：" + dir + "e.txt",
                                  "已修改编码【UTF-16 >> GBK】：" + dir + "f.txt",
                                  "修改完毕",
                              }));
  ExpectUntouched(asciiBefore, tree.Path("a.txt"));
  ExpectUntouched(emptyBefore, tree.Path("c.txt"));
  EXPECT_EQ(Hex(ReadAll(tree.Path("b.txt"))), Hex(kProseGbk));
  EXPECT_EQ(Hex(ReadAll(tree.Path("d.txt"))), Hex(kShortGbk));
  EXPECT_EQ(Hex(ReadAll(tree.Path("e.txt"))), Hex(kShortGbk));
  EXPECT_EQ(Hex(ReadAll(tree.Path("f.txt"))), Hex(kShortGbk));
}

// ---- Files left alone, each with its reason -------------------------------------

TEST(RunBatch, FilesThatCannotBeRewrittenSafelyAreLeftAloneAndSaySo) {
  TempTree tree;
  const std::string dir = tree.root() + "/";
  // The mark makes it UTF-8, and the sv literal keeps the NUL and what follows it in the written
  // bytes.
  tree.Write("a-nul.txt", "\xEF\xBB\xBFtext\0more"sv);
  // UTF-8 with a character GBK lacks (and, unlike "a" F0 A0 80 80 alone, not GBK too)
  tree.Write("b-lossy.txt", "a\xF0\xA0\x80\x80中"sv);
  tree.Write("c-readonly.txt", kProseUtf8);
  // Mode 0444 makes the file read-only; it is logged with its own reason and keeps every byte.
  ASSERT_EQ(::chmod(tree.Path("c-readonly.txt").c_str(), 0444), 0);
  tree.Write("d-vanishes.txt", kProseUtf8);
  tree.Write("e-becomes-fifo.txt", kProseUtf8);
  tree.Write("in/g-real.txt", kProseUtf8);
  // A relative link to its neighbour in in/. It comes after g-real.txt in name order, so by the
  // time the run reaches it, the target already holds GBK.
  tree.Link("in/h-link-in.txt", "g-real.txt");
  // Only the three files that still exist after the run are snapshotted; the other two are removed
  // mid-run.
  std::vector<std::pair<std::string, Snapshot>> untouched;
  for (const char* name : {"a-nul.txt", "b-lossy.txt", "c-readonly.txt"}) {
    untouched.emplace_back(tree.Path(name), Take(tree.Path(name)));
  }

  FakeWindow window;
  window.folder = tree.root();
  window.utf8 = false;
  // After the listing (at the first entry, which the serial run logs before it
  // reads the next file): one file disappears, another is swapped for a FIFO.
  window.onAppend = [&](const std::string&) {
    // Acts once, after the first entry (a-nul.txt). d and e were already listed, so the run meets
    // one missing file and one FIFO where it listed regular files.
    if (window.log.size() != 1) return;
    ASSERT_EQ(::unlink(tree.Path("d-vanishes.txt").c_str()), 0);
    ASSERT_EQ(::unlink(tree.Path("e-becomes-fifo.txt").c_str()), 0);
    tree.Fifo("e-becomes-fifo.txt");
  };
  EXPECT_EQ(RunQuick(window),
            (Entries{
                "未修改编码【UTF-8 >> GBK】（内容含有空字符）：" + dir + "a-nul.txt",
                "未修改编码【UTF-8 >> GBK】（转换会丢失字符）：" + dir + "b-lossy.txt",
                "未修改编码【UTF-8 >> GBK】（文件只读）：" + dir + "c-readonly.txt",
                "未修改编码【文件无法读取】：" + dir + "d-vanishes.txt",
                "未修改编码【文件无法读取】：" + dir + "e-becomes-fifo.txt",
                "已修改编码【UTF-8 >> GBK】：" + dir + "in/g-real.txt",
                // the link inside the folder is followed; its target is now GBK
                "已修改编码【GB18030 >> GBK】：" + dir + "in/h-link-in.txt",
                "修改完毕",
            }));
  for (const auto& [path, before] : untouched) ExpectUntouched(before, path);
  EXPECT_FALSE(platform::PathExists(tree.Path("d-vanishes.txt")));  // never created anew
  // The run did not replace the FIFO with a regular file.
  EXPECT_TRUE(S_ISFIFO(StatOf(tree.Path("e-becomes-fifo.txt")).st_mode));
  // The link is still a link, so the write went to its target rather than replacing the link.
  EXPECT_TRUE(S_ISLNK(StatOf(tree.Path("in/h-link-in.txt")).st_mode));
  EXPECT_EQ(Hex(ReadAll(tree.Path("in/g-real.txt"))), Hex(kProseGbk));
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
}

// The link sits inside the chosen folder but points by absolute path to convertible UTF-8 outside
// it. The run logs the link with its own reason and writes neither the target nor the link.
TEST(RunBatch, ALinkLeadingOutOfTheFolderIsNeverWritten) {
  TempTree tree;
  const Snapshot outsideBefore = Take(tree.Write("outside/target.txt", kProseUtf8));
  tree.Link("chosen/link.txt", tree.Path("outside/target.txt"));
  FakeWindow window;
  window.folder = tree.Path("chosen");
  window.utf8 = false;
  EXPECT_EQ(RunQuick(window),
            (Entries{"未修改编码【链接指向文件目录之外】：" + tree.Path("chosen") + "/link.txt",
                     "修改完毕"}));
  ExpectUntouched(outsideBefore, tree.Path("outside/target.txt"));
  EXPECT_TRUE(S_ISLNK(StatOf(tree.Path("chosen/link.txt")).st_mode));
}

// The cases the parallel run must log exactly as the serial one: with 1 job (the
// serial run) and with 3.
class RunBatchJobs : public ::testing::TestWithParam<std::size_t> {
 protected:
  // Each test of the suite runs once per parameter, with jobs set to 1 or 3; all other options
  // keep their defaults.
  BatchOptions Options() const {
    BatchOptions options;
    options.jobs = GetParam();
    return options;
  }
};

// Names the instances Jobs1 and Jobs3 in the test output.
INSTANTIATE_TEST_SUITE_P(Jobs, RunBatchJobs, ::testing::Values(1u, 3u),
                         [](const ::testing::TestParamInfo<std::size_t>& p) {
                           return "Jobs" + std::to_string(p.param);
                         });

// Everything below the folder gets an entry: what the search cannot list or will not
// follow too, each with its reason, in walk order.
TEST_P(RunBatchJobs, WhatTheSearchLeavesOutIsLoggedWithItsReason) {
  // The expected log shows the walk order. A folder's non-folder entries come first in byte order,
  // with the name starting D6 after the ASCII names. Then come its folders and folder links
  // (locked, out, sub), each followed by its own entries.
  TempTree tree;
  const std::string dir = tree.Path("root") + "/";
  tree.Write("root/a.txt", kProseGbk);
  tree.Write("root/locked/hidden.txt", kProseGbk);
  // Mode 0 makes locked unlistable for the ordinary user, so hidden.txt gets no entry and locked
  // is logged as a folder that cannot be read.
  ASSERT_EQ(::chmod(tree.Path("root/locked").c_str(), 0), 0);
  // dangling.txt points at a name that does not exist, self.txt at itself, and sub/loop at its own
  // parent, so the log gives the missing-target and loop reasons.
  tree.Link("root/dangling.txt", "nothing.txt");
  tree.Link("root/self.txt", "self.txt");
  tree.Fifo("root/pipe.txt");
  tree.Write("outside/o.txt", kProseGbk);
  tree.Link("root/out", tree.Path("outside"));
  tree.Write("root/sub/b.txt", kProseGbk);
  tree.Link("root/sub/loop", "..");
  tree.Write("root/\xD6\xD0\xCE\xC4.txt", kProseGbk);  // a GBK name from an old archive
  // Files and folders of root's that an ordinary user may change.
  for (const char* path : {"", "root", "root/sub", "outside"}) {
    ASSERT_EQ(::chmod(tree.Path(path).c_str(), 0777), 0);
  }
  for (const char* path : {"root/a.txt", "root/sub/b.txt", "root/\xD6\xD0\xCE\xC4.txt"}) {
    // The three convertible files are handed to kNobody, so they are the ones this user's run
    // rewrites.
    ASSERT_EQ(::chown(tree.Path(path).c_str(), kNobody, kNobody), 0);
  }
  // The log is joined one entry per line, so a mismatch shows up whole in the failure output.
  const std::optional<std::string> log = RunAsOrdinaryUser([&] {
    FakeWindow window;
    window.folder = tree.Path("root");
    std::string joined;
    for (const std::string& entry : RunQuick(window, Options())) joined += entry + "\n";
    return joined;
  });
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(*log, "已修改编码【GB18030 >> UTF-8】：" + dir + "a.txt\n" +
                      "未修改编码【链接目标不存在】：" + dir + "dangling.txt\n" +
                      "未修改编码【不是普通文件】：" + dir + "pipe.txt\n" +
                      "未修改编码【链接循环】：" + dir + "self.txt\n" +
                      "已修改编码【GB18030 >> UTF-8】：" + dir + "\xD6\xD0\xCE\xC4.txt\n" +
                      "未修改编码【文件目录无法读取】：" + dir + "locked\n" +
                      "未修改编码【链接指向文件目录之外】：" + dir + "out\n" +
                      "已修改编码【GB18030 >> UTF-8】：" + dir + "sub/b.txt\n" +
                      "未修改编码【链接循环】：" + dir + "sub/loop\n" + "修改完毕\n");
  EXPECT_EQ(Hex(ReadAll(tree.Path("root/\xD6\xD0\xCE\xC4.txt"))), Hex(Bom8(kProseUtf8)));
  ExpectUntouched(Take(tree.Path("outside/o.txt")), tree.Path("outside/o.txt"));
  // outside/o.txt is GBK that a UTF-8 run would convert, so its unchanged GBK bytes show the run
  // did not follow the link out of the folder.
  EXPECT_EQ(Hex(ReadAll(tree.Path("outside/o.txt"))), Hex(kProseGbk));
}

// With mode 0 on locked and 0755 on the tree root, the ordinary user can reach the chosen folder
// but not list it. Only the folder itself is logged, then the completion line.
TEST(RunBatch, AChosenFolderThatCannotBeListedSaysSo) {
  TempTree tree;
  tree.Write("locked/a.txt", kProseGbk);
  ASSERT_EQ(::chmod(tree.Path("locked").c_str(), 0), 0);
  ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
  const std::optional<std::string> log = RunAsOrdinaryUser([&] {
    FakeWindow window;
    window.folder = tree.Path("locked");
    std::string joined;
    for (const std::string& entry : RunQuick(window)) joined += entry + "\n";
    return joined;
  });
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(*log, "未修改编码【文件目录无法读取】：" + tree.Path("locked") + "\n修改完毕\n");
}

TEST(RunBatch, LossyAndCutFilesKeepEveryByte) {
  TempTree tree;
  // A GB18030 four-byte character that GBK lacks (it reaches UTF-8 whole).
  const std::string gb = tree.Write("gb.txt", "ab\x95\x32\x82\x36"sv);
  // UTF-16LE behind FF FE: 'a' as 61 00, a U+0000 unit as 00 00, then 'b' as 62 00. The sv literal
  // keeps the zero bytes.
  const std::string nul = tree.Write("nul.txt",
                                     "\xFF\xFE"
                                     "a\0\0\0b\0"sv);  // U+0000 inside
  const Snapshot gbBefore = Take(gb);
  const Snapshot nulBefore = Take(nul);
  FakeWindow window;
  window.folder = tree.root();
  window.utf8 = false;
  const Entries log = RunQuick(window);
  // Two entries and the completion line, with gb.txt before nul.txt by name.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "未修改编码【GB18030 >> GBK】（转换会丢失字符）：" + gb);
  EXPECT_EQ(log[1], "未修改编码【UTF-16 >> GBK】（内容含有空字符）：" + nul);
  ExpectUntouched(gbBefore, gb);
  ExpectUntouched(nulBefore, nul);
}

// ---- Texts that a run must not garble --------------------------------------------

struct MixedExpectation {
  // The fixture name, as MixedCases() gives it and as each entry's path ends.
  const char* file;
  const char* toUtf8;  // the first run's entry up to the path
  // The first GBK run's entry, also up to the path.
  const char* toGbk;
};

// One row per fixture of MixedCases(), in the listing's (name) order.
const MixedExpectation kMixedExpectations[] = {
    // Too short for the detector, which takes it for a Western code page; as GBK it
    // would be other characters, and it is not plausibly Chinese GBK text.
    {"big5-short.txt", "未修改编码【WINDOWS-1252 >> UTF-8】（可能是WINDOWS-1252编码）",
     "未修改编码【WINDOWS-1252 >> GBK】（可能是WINDOWS-1252编码）"},
    {"big5.txt", "未修改编码【BIG5 >> UTF-8】（可能是BIG5编码）",
     "未修改编码【BIG5 >> GBK】（可能是BIG5编码）"},
    // GBK bytes that are valid UTF-8 as well ("猫" is C3 A8, UTF-8 for "è").
    {"cat-gbk.txt", "无需修改编码【UTF-8 = UTF-8】", "未修改编码【UTF-8 >> GBK】（可能已是GBK编码）"},
    // ...so writing such text as GBK would make the next run misread it.
    {"cat-utf8.txt", "无需修改编码【UTF-8 = UTF-8】",
     "未修改编码【UTF-8 >> GBK】（写入后无法正确读回）"},
    {"cats-gbk.txt", "无需修改编码【UTF-8 = UTF-8】",
     "未修改编码【UTF-8 >> GBK】（可能已是GBK编码）"},
    {"cats-utf8.txt", "无需修改编码【UTF-8 = UTF-8】",
     "未修改编码【UTF-8 >> GBK】（写入后无法正确读回）"},
    // Settled as UTF-8 though its bytes are not: a mostly-ASCII GBK text, and said so.
    {"code-gbk.txt", "已修改编码【GBK >> UTF-8】", "无需修改编码【GBK = GBK】"},
    {"eucjp.txt", "未修改编码【EUC-JP >> UTF-8】（可能是EUC-JP编码）",
     "未修改编码【EUC-JP >> GBK】（可能是EUC-JP编码）"},
    {"euckr.txt", "未修改编码【UHC >> UTF-8】（可能是UHC编码）",
     "未修改编码【UHC >> GBK】（可能是UHC编码）"},
    // The euro sign becomes GBK's single byte 80, which reads back as GB18030 and
    // is invalid there; to UTF-8 it survives.
    {"euro-gb18030.txt", "已修改编码【GB18030 >> UTF-8】",
     "未修改编码【GB18030 >> GBK】（写入后无法正确读回）"},
    {"gbk-1.txt", "已修改编码【GBK >> UTF-8】", "无需修改编码【GBK = GBK】"},
    {"gbk-2.txt", "已修改编码【GBK >> UTF-8】", "无需修改编码【GBK = GBK】"},
    {"gbk-4.txt", "已修改编码【GBK >> UTF-8】", "无需修改编码【GBK = GBK】"},
    {"hz.txt", "未修改编码【HZ-GB-2312 >> UTF-8】（无法转换此编码）",
     "未修改编码【HZ-GB-2312 >> GBK】（无法转换此编码）"},
    {"prose-gbk.txt", "已修改编码【GB18030 >> UTF-8】", "已修改编码【GB18030 >> GBK】"},
    {"prose-utf8.txt", "无需修改编码【UTF-8 = UTF-8】", "已修改编码【UTF-8 >> GBK】"},
    {"sjis.txt", "未修改编码【SHIFT_JIS >> UTF-8】（可能是SHIFT_JIS编码）",
     "未修改编码【SHIFT_JIS >> GBK】（可能是SHIFT_JIS编码）"},
};

// Maps each MixedCases() file name to its current bytes, so runs can be compared file by file.
std::map<std::string, std::string> ReadTree(const TempTree& tree) {
  std::map<std::string, std::string> bytes;
  for (const MixedCase& c : MixedCases()) bytes[c.file] = ReadAll(tree.Path(c.file));
  return bytes;
}

// Parameter true runs the table toward UTF-8, false toward GBK.
class MixedTree : public ::testing::TestWithParam<bool> {};

TEST_P(MixedTree, EveryFileIsDecidedAsTabledAndLaterRunsChangeNoByte) {
  const bool toUtf8 = GetParam();
  TempTree tree;
  const std::string dir = tree.root() + "/";
  const std::vector<MixedCase> cases = MixedCases();
  // Rows are matched to log entries by position, so the table and the fixtures must list the same
  // files.
  ASSERT_EQ(cases.size(), std::size(kMixedExpectations));
  for (const MixedCase& c : cases) tree.Write(c.file, MixedCaseBytes(c));
  const std::map<std::string, std::string> original = ReadTree(tree);

  Entries expected;
  for (const MixedExpectation& e : kMixedExpectations) {
    // Each expected entry is the tabled head, the full-width colon and the file's path.
    expected.push_back(std::string(toUtf8 ? e.toUtf8 : e.toGbk) + "：" + dir + e.file);
  }
  expected.push_back("修改完毕");
  FakeWindow first;
  first.folder = tree.root();
  first.utf8 = toUtf8;
  EXPECT_EQ(RunQuick(first), expected);

  const std::map<std::string, std::string> afterFirst = ReadTree(tree);
  for (const MixedExpectation& e : kMixedExpectations) {
    const std::string entry = toUtf8 ? e.toUtf8 : e.toGbk;
    // Only a changed entry may go with changed bytes; a file left alone keeps them.
    if (entry.rfind("已修改编码", 0) != 0) {
      EXPECT_EQ(Hex(afterFirst.at(e.file)), Hex(original.at(e.file))) << e.file;
    }
  }
  // What was written reads back as the text it held.
  for (const MixedCase& c : cases) {
    const std::string file = c.file;
    // Files the first run kept are skipped; each rewritten file must read back to its fixture
    // text.
    if (file == "big5-short.txt" || afterFirst.at(file) == original.at(file)) continue;
    const std::string text = ReadTextFile(tree.Path(file)).text;
    // The text read back is converted from GBK to UTF-8 and must equal the fixture's UTF-8 byte
    // for byte.
    EXPECT_EQ(Hex(ConvertEncodingChecked(text, "GBK", "UTF-8", false).bytes), Hex(c.utf8)) << file;
  }

  // Runs 2 and 3 with the same target must settle. No entry may say changed except GB18030 to GBK,
  // and every file keeps the bytes the first run left.
  for (int run = 2; run <= 3; ++run) {
    FakeWindow again;
    again.folder = tree.root();
    again.utf8 = toUtf8;
    const Entries entries = RunQuick(again);
    for (const std::string& entry : entries) {
      // A GB18030 name differs from "GBK" and is rewritten, always to the same bytes.
      const bool sameBytesAgain = entry.rfind("已修改编码【GB18030 >> GBK】", 0) == 0;
      EXPECT_TRUE(entry.rfind("已修改编码", 0) != 0 || sameBytesAgain) << "run " << run << ": "
                                                                        << entry;
    }
    const std::map<std::string, std::string> now = ReadTree(tree);
    for (const auto& [file, bytes] : afterFirst) {
      EXPECT_EQ(Hex(now.at(file)), Hex(bytes)) << "run " << run << ": " << file;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothTargets, MixedTree, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "ToUtf8" : "ToGbk");
                         });

TEST(RunBatch, WithoutTheReadBackCheckTheNextRunWouldMisreadTheFile) {
  // Shows what the check prevents: "猫" written as GBK (C3 A8) reads back as "è".
  TempTree tree;
  const std::string path = tree.Write("cat.txt", "猫");
  FakeWindow window;
  window.folder = tree.root();
  window.utf8 = false;
  BatchOptions unchecked;
  // Only checkReadBack is changed; the rest of decide keeps its defaults.
  unchecked.decide.checkReadBack = false;
  RunQuick(window, unchecked);
  // The file was written as GBK, C3 A8, which ReadTextFile then names UTF-8.
  EXPECT_EQ(Hex(ReadAll(path)), "C3 A8");
  const TextFile read = ReadTextFile(path);
  EXPECT_NE(read.text, ConvertEncodingChecked("猫", "UTF-8", "GBK", false).bytes);
  EXPECT_EQ(read.encodingName, "UTF-8");
}

// Each folder text gets exactly the listed entries. The empty text, a missing path and a file end
// the run without a completion line; an empty folder gives only that line.
TEST(RunBatch, FolderTextsThatNameNoFolderSearchNothing) {
  TempTree tree;
  const std::string file = tree.Write("plain.txt", "x");
  struct {
    std::string folder;
    Entries expected;
  } cases[] = {
      {"", {"请先选择文件目录"}},
      {tree.Path("missing"), {"文件目录不存在：" + tree.Path("missing")}},
      {file, {"文件目录不存在：" + file}},
      {tree.MakeFolder("empty"), {"修改完毕"}},
  };
  for (const auto& c : cases) {
    FakeWindow window;
    window.folder = c.folder;
    EXPECT_EQ(RunQuick(window), c.expected) << c.folder;
  }
}

TEST(RunBatch, ADryRunDecidesAndLogsAlikeButWritesNothing) {
  TempTree tree;
  // GBK to convert, an empty file and UTF-8 already: the dry run meets both changed and unchanged
  // decisions.
  tree.Write("a.txt", kProseGbk);
  tree.Write("b.txt", "");
  tree.Write("c.txt", kProseUtf8);
  const Snapshot a = Take(tree.Path("a.txt"));
  const Snapshot b = Take(tree.Path("b.txt"));
  const Snapshot c = Take(tree.Path("c.txt"));
  FakeWindow dry;
  dry.folder = tree.root();
  BatchOptions options;
  options.dryRun = true;
  const Entries dryLog = RunQuick(dry, options);
  ExpectUntouched(a, tree.Path("a.txt"));
  ExpectUntouched(b, tree.Path("b.txt"));
  ExpectUntouched(c, tree.Path("c.txt"));
  // A dry run leaves no .txtenc- file behind either.
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
  FakeWindow real;
  real.folder = tree.root();
  // Since the dry run changed nothing, the real run that follows must log exactly what it logged,
  // entry for entry.
  EXPECT_EQ(RunQuick(real), dryLog);
}

// The dry run used to say "已修改编码" for files the real run then failed to write.
// A read-only file has its own reason, and the dry run gives it too.
TEST_P(RunBatchJobs, ADryRunLogsTheWriteFailuresTheRealRunWouldHave) {
  TempTree tree;
  // Four GBK files that a UTF-8 run would convert, each meeting a different write case for the
  // ordinary user.
  tree.Write("a-readonly.txt", kProseGbk);
  ASSERT_EQ(::chmod(tree.Path("a-readonly.txt").c_str(), 0444), 0);
  tree.Write("b-not-mine.txt", kProseGbk);  // root's, writable by all
  tree.Write("c-mine.txt", kProseGbk);
  tree.Write("locked/d-mine.txt", kProseGbk);  // in a folder the user cannot write
  for (const char* folder : {"", "locked"}) {
    // The tree root gets 0777 so the user may write in it; locked gets 0755 and stays root's, so
    // the user cannot create files there.
    ASSERT_EQ(::chmod(tree.Path(folder).c_str(), folder[0] == '\0' ? 0777 : 0755), 0);
  }
  // b-not-mine.txt stays root's with mode 0666. It is writable by all, yet expected to fail like
  // d-mine.txt.
  ASSERT_EQ(::chmod(tree.Path("b-not-mine.txt").c_str(), 0666), 0);
  for (const char* mine : {"a-readonly.txt", "c-mine.txt", "locked/d-mine.txt"}) {
    ASSERT_EQ(::chown(tree.Path(mine).c_str(), kNobody, kNobody), 0);
  }
  auto run = [&](bool dryRun) {
    return RunAsOrdinaryUser([&] {
      FakeWindow window;
      window.folder = tree.root();
      BatchOptions options = Options();
      options.dryRun = dryRun;
      std::string joined;
      for (const std::string& entry : RunQuick(window, options)) joined += entry + "\n";
      return joined;
    });
  };
  const std::optional<std::string> dry = run(true);
  ASSERT_TRUE(dry.has_value());
  // Checked between the runs: c-mine.txt is convertible and owned by the user, yet the dry run
  // left its GBK bytes.
  EXPECT_EQ(Hex(ReadAll(tree.Path("c-mine.txt"))), Hex(kProseGbk));
  const std::optional<std::string> real = run(false);
  ASSERT_TRUE(real.has_value());
  // Both runs use this instance's jobs and must give the same log.
  EXPECT_EQ(*dry, *real);
  const std::string dir = tree.root() + "/";
  const bool asRoot = ::geteuid() == 0;
  // The exact log is checked only when the test runs with effective uid 0; otherwise only the dry
  // and real logs are compared.
  if (asRoot) {
    EXPECT_EQ(*real, "未修改编码【GB18030 >> UTF-8】（文件只读）：" + dir + "a-readonly.txt\n" +
                         "未修改编码【GB18030 >> UTF-8】（写入失败）：" + dir + "b-not-mine.txt\n" +
                         "已修改编码【GB18030 >> UTF-8】：" + dir + "c-mine.txt\n" +
                         "未修改编码【GB18030 >> UTF-8】（写入失败）：" + dir +
                         "locked/d-mine.txt\n" + "修改完毕\n");
  }
}

TEST_P(RunBatchJobs, AFileTooLargeForTheMemoryLeftIsLeftAlone) {
  TempTree tree;
  const std::string small = tree.Write("a-small.txt", kProseGbk);
  std::string bigText;
  while (bigText.size() < 100000) bigText += kProseGbk;
  const std::string big = tree.Write("b-big.txt", bigText);
  const Snapshot before = Take(big);
  // Room for a few copies of the small file, not for the big one's.
  platform::SetAvailableMemoryForTesting(200000);
  FakeWindow window;
  window.folder = tree.root();
  const Entries log = RunQuick(window, Options());
  // Clears the limit so the tests after this one see the real available memory.
  platform::SetAvailableMemoryForTesting(std::nullopt);
  EXPECT_EQ(log, (Entries{"已修改编码【GB18030 >> UTF-8】：" + small,
                          "未修改编码【文件太大】：" + big, "修改完毕"}));
  ExpectUntouched(before, big);
}

TEST_P(RunBatchJobs, AStopEndsTheRunWithEveryFileWhole) {
  TempTree tree;
  // Names f100 to f129 all have three digits, so name order matches numeric order and the first
  // ten listed are i = 0 to 9. Starting from f0, f10 would sort before f2.
  for (int i = 0; i < 30; ++i) {
    tree.Write("f" + std::to_string(100 + i) + ".txt", kProseGbk);
  }
  FakeWindow window;
  window.folder = tree.root();
  std::stop_source stop;
  // Requests the stop inside the tenth append, right after the tenth file's entry is logged.
  window.onAppend = [&](const std::string&) {
    if (window.log.size() == 10) stop.request_stop();
  };
  BatchOptions options = Options();
  options.pauseBetweenFiles = false;
  RunBatch(window.Request(), window, stop.get_token(), options);
  ASSERT_EQ(window.log.size(), 10u);  // nothing after the stop, no completion line
  for (int i = 0; i < 30; ++i) {
    const std::string bytes = ReadAll(tree.Path("f" + std::to_string(100 + i) + ".txt"));
    // The ten logged files are whole UTF-8 and the other twenty keep their GBK bytes: no file is
    // half written.
    EXPECT_EQ(Hex(bytes), Hex(i < 10 ? Bom8(kProseUtf8) : std::string(kProseGbk))) << i;
  }
}

// ---- The pause between files ----------------------------------------------------

TEST(WaitUnlessStopped, WaitsTheWholeLengthWhenNoStopComes) {
  std::stop_source stop;
  const auto start = std::chrono::steady_clock::now();
  // Without a stop it returns false, and only after the full 10 ms. A default stop_token has no
  // stop state and also waits out its 1 ms.
  EXPECT_FALSE(WaitUnlessStopped(stop.get_token(), std::chrono::milliseconds(10)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
  EXPECT_FALSE(WaitUnlessStopped(std::stop_token(), std::chrono::milliseconds(1)));
}

TEST(WaitUnlessStopped, AStopFromAnotherThreadEndsAnHourLongWait) {
  std::stop_source stop;
  // The wait runs on its own thread, so the stop can be requested while it is waiting.
  auto waited = std::async(std::launch::async, [token = stop.get_token()] {
    return WaitUnlessStopped(token, std::chrono::hours(1));
  });
  stop.request_stop();
  // The wait must end within 30 s of the stop, far short of the hour it was asked for, and its
  // true result says a stop ended it.
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(waited.get());
  // Requested already: no wait at all.
  EXPECT_TRUE(WaitUnlessStopped(stop.get_token(), std::chrono::hours(1)));
}

}  // namespace
}  // namespace txtenc
