// Choosing what convert takes: FILE and FOLDER arguments, --include and --exclude;
// and -k, which keeps each converted file's date.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace txtenc {
namespace {

using namespace txtenc::testing;

TEST(CliChooseFiles, IncludeAndExcludeChooseTheNamesAndAnExcludedFolderIsNeverEntered) {
  TempTree tree;
  const std::string root = tree.root();
  tree.Write("第一集.SRT", kProseGbk);
  tree.Write("song.lrc", kProseGbk);
  tree.Write("notes.txt", kProseGbk);
  tree.Write(".git/info.txt", kProseGbk);  // what --exclude .git is for
  tree.Write("season 2/e01.ass", kProseGbk);
  tree.Write("season 2/draft.srt", kProseGbk);
  // Both the "--include GLOB" and "--include=GLOB" forms are used, and matching ignores case:
  // *.srt takes 第一集.SRT and *.ASS takes e01.ass.
  const CommandResult r =
      RunTool("txtenc", {"convert", "--to", "utf-8", "--include", "*.srt", "--include=*.ASS",
                         "--include", "*.lrc", "--exclude", ".git", "--exclude=draft*", root});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The order shows the files of a folder coming before its subfolders: song.lrc and 第一集.SRT are
  // listed ahead of "season 2", though "season 2" sorts before "song.lrc" by name.
  EXPECT_EQ(r.out, "已修改编码【GB18030 >> UTF-8】：" + root + "/song.lrc\n" +
                       "已修改编码【GB18030 >> UTF-8】：" + root + "/第一集.SRT\n" +
                       "已修改编码【GB18030 >> UTF-8】：" + root + "/season 2/e01.ass\n" +
                       "修改完毕\n");
  // Only the chosen files are counted. Unmatched and excluded names are not "left alone"; they are
  // not taken at all.
  EXPECT_EQ(r.err, "txtenc: 3 files: 3 converted, 0 already UTF-8, 0 left alone\n");
  for (const char* untouched : {"notes.txt", ".git/info.txt", "season 2/draft.srt"}) {
    EXPECT_EQ(Hex(ReadAll(tree.Path(untouched))), Hex(kProseGbk)) << untouched;
  }
  // Without --include the default *.txt stays, less what is excluded.
  const CommandResult txt =
      RunTool("txtenc", {"convert", "-n", "--to", "utf-8", "--exclude", ".git", root});
  // With -n nothing is written, so the tree is as the first run left it. notes.txt is then the
  // only *.txt file outside .git.
  EXPECT_EQ(txt.out, "已修改编码【GB18030 >> UTF-8】：" + root + "/notes.txt\n修改完毕\n");
}

TEST(CliChooseFiles, FilesAndFoldersMixedAreTakenArgumentByArgument) {
  TempTree tree;
  const std::string file = tree.Write("movie.srt", kProseGbk);
  const std::string other = tree.Write("x/readme.md", "plain\n");
  tree.Write("x/a.txt", kProseGbk);
  tree.Write("x/y/b.txt", Bom8(kShortUtf8));
  const std::string folder = tree.Path("x");
  // The same file twice: the second time it is in the target already.
  const CommandResult r =
      RunTool("txtenc", {"convert", "--to", "utf-8", file, folder, other, file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已修改编码【GB18030 >> UTF-8】：" + file + "\n" +
                       "已修改编码【GB18030 >> UTF-8】：" + folder + "/a.txt\n" +
                       "无需修改编码【UTF-8 = UTF-8】：" + folder + "/y/b.txt\n" +
                       "已修改编码【GBK >> UTF-8】：" + other + "\n" +
                       "无需修改编码【UTF-8 = UTF-8】：" + file + "\n" + "修改完毕\n");
  // All five entries are counted, the repeated file among them.
  EXPECT_EQ(r.err, "txtenc: 5 files: 3 converted, 2 already UTF-8, 0 left alone\n");
  EXPECT_EQ(Hex(ReadAll(file)), Hex(Bom8(kProseUtf8)));

  // A FIFO named directly gets an entry and is never opened.
  const std::string fifo = tree.Fifo("pipe");
  // The FIFO alone makes the exit status 1, yet the run goes on to the next argument and to its
  // completion line.
  const CommandResult f = RunTool("txtenc", {"convert", "--to", "utf-8", fifo, file});
  EXPECT_EQ(f.exitCode, 1);
  EXPECT_EQ(f.out, "未修改编码【不是普通文件】：" + fifo + "\n" +
                       "无需修改编码【UTF-8 = UTF-8】：" + file + "\n修改完毕\n");
}

// A failed stat fails the test and returns a zeroed time, which no SameTime check matches.
struct timespec ModifiedAt(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

TEST(CliKeepDate, EachConvertedFileKeepsItsTimeToTheNanosecondWithAnyJobs) {
  for (const char* jobs : {"1", "4"}) {
    TempTree tree;
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i) {
      files.push_back(
          tree.Write("d" + std::to_string(i % 2) + "/f" + std::to_string(i) + ".txt", kProseGbk));
      // UTIME_OMIT leaves the access time unchanged and sets only the modification time. Each
      // file's time differs by i seconds, so a time restored onto the wrong file would show.
      const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000 + i, 123456789}};
      ASSERT_EQ(::utimensat(AT_FDCWD, files.back().c_str(), times, 0), 0);
    }
    const std::string single = tree.Write("single.lrc", kProseGbk);
    const struct timespec old[2] = {{0, UTIME_OMIT}, {1234567890, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, single.c_str(), old, 0), 0);
    const CommandResult r =
        RunTool("txtenc", {"convert", "-k", "-j", jobs, "--to", "utf-8", tree.root(), single});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(Hex(ReadAll(files[i])), Hex(Bom8(kProseUtf8))) << files[i];
      EXPECT_TRUE(SameTime(ModifiedAt(files[i]), {1000000000 + i, 123456789}))
          << files[i] << " with --jobs " << jobs;
    }
    EXPECT_TRUE(SameTime(ModifiedAt(single), {1234567890, 5})) << "--jobs " << jobs;

    // Without -k a converted file has the time of its rewrite.
    const CommandResult back = RunTool("txtenc", {"convert", "-j", jobs, "--to", "gbk", single});
    EXPECT_EQ(back.exitCode, 0) << back.err;
    // The rewrite back to GBK runs without -k, so the file's seconds must pass the old 1234567890.
    EXPECT_GT(ModifiedAt(single).tv_sec, 1234567890) << "--jobs " << jobs;
  }
}

}  // namespace
}  // namespace txtenc
