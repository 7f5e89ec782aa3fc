// The command-line tool, run as a user runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/mixed_encodings.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace txtenc {
namespace {

using namespace txtenc::testing;
using namespace std::string_view_literals;

TEST(CliDetect, PrintsOneLinePerFileInTheGivenOrder) {
  TempTree tree;
  const std::string ascii = tree.Write("ascii.txt", "hello world\n");
  const std::string prose = tree.Write("中文/gbk.txt", kProseGbk);
  const std::string utf8 = tree.Write("u.txt", kProseUtf8);
  const std::string marked = tree.Write("m.txt",
                                        "\xFF\xFE"
                                        "a\0"sv);
  const std::string empty = tree.Write("e.txt", "");
  const std::string latin = tree.Write("l.txt", kLatin1Cafe);
  const CommandResult r = RunTool("txtenc", {"detect", ascii, prose, utf8, marked, empty, latin});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "GBK\t" + ascii + "\n" + "GB18030\t" + prose + "\n" + "UTF-8\t" + utf8 + "\n" +
                       "UTF-16\t" + marked + "\n" + "GBK\t" + empty + "\n" + "UTF-8\t" + latin +
                       "\n");
  EXPECT_EQ(r.err, "");
}

TEST(CliDetect, APathThatCannotBeReadGetsAMessageNotALineAndExitOne) {
  TempTree tree;
  const std::string good = tree.Write("good.txt", kProseUtf8);
  const std::string missing = tree.Path("missing.txt");
  const std::string folder = tree.MakeFolder("dir.txt");
  const std::string fifo = tree.Fifo("pipe.txt");
  const CommandResult r = RunTool("txtenc", {"detect", missing, good, folder, fifo, "-"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "UTF-8\t" + good + "\n");
  EXPECT_EQ(r.err, "txtenc: " + missing + ": no such file\n" + "txtenc: " + folder +
                       ": is a folder\n" + "txtenc: " + fifo + ": not a regular file\n" +
                       "txtenc: -: reading standard input is not supported\n");
}

TEST(CliDetect, AnOptionWhereAFileBelongsIsAUsageError) {
  TempTree tree;
  const std::string dashed = tree.Write("-x.txt", "abc");
  const CommandResult option = RunTool("txtenc", {"detect", "-x.txt"});
  EXPECT_EQ(option.exitCode, 2);
  EXPECT_EQ(option.out, "");
  // After "--" every argument is a file, whatever it looks like.
  const std::string command = "cd " + ShellQuote(tree.root()) + " && " +
                              ShellQuote(BinFolder() + "/txtenc") + " detect -- -x.txt";
  FILE* shell = ::popen(command.c_str(), "r");
  ASSERT_NE(shell, nullptr);
  char line[256] = {};
  EXPECT_NE(std::fgets(line, sizeof line, shell), nullptr);
  EXPECT_EQ(::pclose(shell), 0);
  EXPECT_STREQ(line, "GBK\t-x.txt\n");
  EXPECT_EQ(ReadAll(dashed), "abc");
}

TEST(CliDetect, NamesTextsInOtherEncodingsExactlyAsBefore) {
  // The names as the tool gave them before the run learned to leave such files
  // alone: reading and detection must not change with it.
  static const std::pair<const char*, const char*> kNames[] = {
      {"big5.txt", "GBK"},         {"sjis.txt", "GBK"},
      {"eucjp.txt", "GBK"},        {"euckr.txt", "GBK"},
      {"big5-short.txt", "GBK"},   {"cat-utf8.txt", "UTF-8"},
      {"cat-gbk.txt", "UTF-8"},    {"cats-utf8.txt", "UTF-8"},
      {"cats-gbk.txt", "UTF-8"},   {"euro-gb18030.txt", "GB18030"},
      {"hz.txt", "HZ-GB-2312"},    {"code-gbk.txt", "UTF-8"},
      {"gbk-1.txt", "GBK"},        {"gbk-2.txt", "GBK"},
      {"gbk-4.txt", "GBK"},        {"prose-gbk.txt", "GB18030"},
      {"prose-utf8.txt", "UTF-8"},
  };
  TempTree tree;
  std::vector<std::string> args = {"detect"};
  std::string expected;
  const std::vector<MixedCase> cases = MixedCases();
  ASSERT_EQ(cases.size(), std::size(kNames));
  for (const auto& [file, name] : kNames) {
    const auto c = std::find_if(cases.begin(), cases.end(),
                                [&](const MixedCase& m) { return std::string(m.file) == file; });
    ASSERT_NE(c, cases.end()) << file;
    args.push_back(tree.Write(file, MixedCaseBytes(*c)));
    expected += std::string(name) + "\t" + args.back() + "\n";
  }
  const CommandResult r = RunTool("txtenc", args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, expected);
}

// --verdict says what the default line cannot: the detector's own name, and what a
// run to each target would do, exactly as its log would give the reason.
TEST(CliDetect, TheVerdictShowsTheDetectorsNameAndWhatEachRunWouldDo) {
  TempTree tree;
  const std::vector<MixedCase> cases = MixedCases();
  const auto bytesOf = [&](std::string_view file) {
    for (const MixedCase& c : cases) {
      if (file == c.file) return MixedCaseBytes(c);
    }
    return std::string();
  };
  const std::string big5 = tree.Write("big5.txt", bytesOf("big5.txt"));
  // Short GBK that the detector takes for a Cyrillic code page: plausibly Chinese.
  const std::string gbk = tree.Write("gbk-2.txt", bytesOf("gbk-2.txt"));
  const std::string utf8 = tree.Write("prose-utf8.txt", bytesOf("prose-utf8.txt"));
  const CommandResult r = RunTool("txtenc", {"detect", "--verdict", big5, gbk, utf8});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "GBK\tBIG5\tUTF-8: left alone (可能是BIG5编码)\tGBK: left alone (可能是BIG5编码)\t" +
                big5 + "\n" + "GBK\tKOI8-R\tUTF-8: convert from GBK\tGBK: already\t" + gbk + "\n" +
                "UTF-8\tUTF-8\tUTF-8: already\tGBK: convert from UTF-8\t" + utf8 + "\n");
  const CommandResult from = RunTool("txtenc", {"detect", "--verdict", "--from-detected", big5});
  EXPECT_EQ(from.out, "GBK\tBIG5\tUTF-8: convert from BIG5\tGBK: convert from BIG5\t" + big5 + "\n");
  // Without --verdict the line is as it always was, and --from-detected alone is a
  // usage error.
  EXPECT_EQ(RunTool("txtenc", {"detect", big5}).out, "GBK\t" + big5 + "\n");
  EXPECT_EQ(RunTool("txtenc", {"detect", "--from-detected", big5}).exitCode, 2);
}

TEST(CliConvert, FromDetectedConvertsWhatTheDetectorNames) {
  TempTree tree;
  for (const MixedCase& c : MixedCases()) {
    if (std::string(c.file) == "big5.txt") tree.Write(c.file, MixedCaseBytes(c));
  }
  const CommandResult plain =
      RunTool("txtenc", {"convert", "-q", "--no-journal", "--to", "utf-8", tree.root()});
  EXPECT_EQ(plain.exitCode, 1);
  EXPECT_EQ(plain.out, "未修改编码【BIG5 >> UTF-8】（可能是BIG5编码）：" + tree.Path("big5.txt") +
                           "\n修改完毕\n");
  const CommandResult from = RunTool(
      "txtenc", {"convert", "-q", "--no-journal", "--from-detected", "--to", "utf-8", tree.root()});
  EXPECT_EQ(from.exitCode, 0) << from.err;
  EXPECT_EQ(from.out, "已修改编码【BIG5 >> UTF-8】：" + tree.Path("big5.txt") + "\n修改完毕\n");
  EXPECT_EQ(ReadAll(tree.Path("big5.txt")), "\xEF\xBB\xBF" + std::string(kTraditional));
}

TEST(CliUsage, HelpVersionAndUsageErrors) {
  const CommandResult help = RunTool("txtenc", {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("usage: txtenc"), std::string::npos);
  const CommandResult version = RunTool("txtenc", {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("txtenc ", 0), 0u);
  struct {
    std::vector<std::string> args;
  } errors[] = {{{}}, {{"detect"}}, {{"frobnicate"}}};
  for (const auto& e : errors) {
    const CommandResult r = RunTool("txtenc", e.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    // One line on standard error.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

TEST(CliConvert, PrintsOneEntryPerLineThenTheCompletionLine) {
  TempTree tree;
  tree.Write("a.txt", kProseGbk);
  tree.Write("b.txt", Bom8(kShortUtf8));
  tree.Write("sub/c.txt", "");
  const std::string folder = tree.root();  // given without a trailing "/"
  const CommandResult r = RunTool("txtenc", {"convert", "--to", "utf-8", folder});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已修改编码【GB18030 >> UTF-8】：" + folder + "/a.txt\n" +
                       "无需修改编码【UTF-8 = UTF-8】：" + folder + "/b.txt\n" +
                       "已修改编码【GBK >> UTF-8】：" + folder + "/sub/c.txt\n" + "修改完毕\n");
  // No progress when standard error is not a terminal; only the summary.
  EXPECT_EQ(r.err, "txtenc: 3 files: 2 converted, 1 already UTF-8, 0 left alone\n");
  EXPECT_EQ(Hex(ReadAll(tree.Path("a.txt"))), Hex(Bom8(kProseUtf8)));
  EXPECT_EQ(Hex(ReadAll(tree.Path("sub/c.txt"))), "EF BB BF");

  const CommandResult back = RunTool("txtenc", {"convert", "--to=GBK", folder + "/"});
  EXPECT_EQ(back.exitCode, 0) << back.err;
  EXPECT_EQ(back.out, "已修改编码【UTF-8 >> GBK】：" + folder + "/a.txt\n" +
                          "已修改编码【UTF-8 >> GBK】：" + folder + "/b.txt\n" +
                          "已修改编码【UTF-8 >> GBK】：" + folder + "/sub/c.txt\n" + "修改完毕\n");
  EXPECT_EQ(Hex(ReadAll(tree.Path("a.txt"))), Hex(kProseGbk));
  EXPECT_EQ(ReadAll(tree.Path("sub/c.txt")), "");
}

TEST(CliConvert, ADryRunPrintsWhatARealRunWouldAndWritesNothing) {
  TempTree tree;
  tree.Write("a.txt", kProseGbk);
  tree.Write("b.txt", "ascii");
  const CommandResult dry =
      RunTool("txtenc", {"convert", "--dry-run", "--to", "utf-8", tree.root()});
  EXPECT_EQ(dry.exitCode, 0);
  EXPECT_NE(dry.err.find("dry run"), std::string::npos);
  EXPECT_EQ(Hex(ReadAll(tree.Path("a.txt"))), Hex(kProseGbk));
  EXPECT_EQ(ReadAll(tree.Path("b.txt")), "ascii");
  const CommandResult real = RunTool("txtenc", {"convert", "--to", "utf-8", tree.root()});
  EXPECT_EQ(real.out, dry.out);
  EXPECT_EQ(dry.err,
            "txtenc: dry run: no file is written\n"
            "txtenc: 2 files (dry run, nothing written): 2 to convert, 0 already UTF-8, 0 to leave "
            "alone\n");
  EXPECT_EQ(real.err, "txtenc: 2 files: 2 converted, 0 already UTF-8, 0 left alone\n");
}

TEST(CliConvert, AFileLeftAloneMakesTheExitStatusOne) {
  TempTree tree;
  tree.Write("a.txt", kProseGbk);
  tree.Write("nul.txt", "\xEF\xBB\xBFtext\0more"sv);  // a NUL byte would cut the text
  const CommandResult toGbk = RunTool("txtenc", {"convert", "--to", "gbk", tree.root()});
  EXPECT_EQ(toGbk.exitCode, 1);
  EXPECT_NE(toGbk.out.find("未修改编码【UTF-8 >> GBK】（内容含有空字符）"), std::string::npos);
  EXPECT_NE(toGbk.out.find("修改完毕"), std::string::npos);  // the run went on to its end
  // Every file converted or already in the target.
  ASSERT_EQ(::unlink(tree.Path("nul.txt").c_str()), 0);
  const CommandResult toUtf8 = RunTool("txtenc", {"convert", "--to", "utf-8", tree.root()});
  EXPECT_EQ(toUtf8.exitCode, 0) << toUtf8.out;
}

TEST(CliConvert, UsageErrorsExitTwoWithOneLine) {
  TempTree tree;
  const std::string file = tree.Write("f.txt", "x");
  const std::vector<std::vector<std::string>> cases = {
      {"convert"},
      {"convert", tree.root()},
      {"convert", "--to", "utf-16", tree.root()},
      {"convert", "--to", "gbk"},
      {"convert", "--to", "gbk", ""},
      {"convert", "--to", "gbk", tree.Path("missing")},
      {"convert", "--to", "gbk", file, tree.Path("missing")},  // nothing runs
      {"convert", "--to", "gbk", "--bogus", tree.root()},
      {"convert", "--to", "gbk", "--include", tree.root()},  // the GLOB is the folder...
      {"convert", "--to", "gbk", "--include", "sub/*.txt", tree.root()},
      {"convert", "--to", "gbk", "--exclude=", tree.root()},
      {"convert", "--to", "gbk", "--json", "-0", tree.root()},
      {"convert", "--to"},
      {"convert", "--to", "gbk", "--jobs", tree.root()},
      {"convert", "--to", "gbk", "--jobs", "0", tree.root()},
      {"convert", "--to", "gbk", "--jobs=-2", tree.root()},
      {"convert", "--to", "gbk", "--jobs=2x", tree.root()},
      {"convert", "--to", "gbk", "--jobs"},
      {"convert", "--to", "utf-8", "-t", "gbk", tree.root()},
  };
  for (const auto& args : cases) {
    const CommandResult r = RunTool("txtenc", args);
    EXPECT_EQ(r.exitCode, 2) << args.size();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(ReadAll(file), "x");
}

TEST(CliConvert, StandardOutputIsTheSameWithAnyNumberOfJobs) {
  TempTree tree;
  auto fill = [&] {
    for (int i = 0; i < 10; ++i) {
      const std::string folder = "d" + std::to_string(i % 3) + "/" + std::to_string(i) + "/";
      for (const MixedCase& c : MixedCases()) tree.Write(folder + c.file, MixedCaseBytes(c));
      tree.Write(folder + "marked.txt", Bom8(kShortUtf8));
    }
  };
  // What the search leaves out gets its entry at the same place in every run.
  tree.Link("d0/0/dangling.txt", "nothing.txt");
  tree.Fifo("d1/pipe.txt");
  tree.Link("d2/loop", "..");
  for (const char* target : {"utf-8", "gbk"}) {
    fill();
    const CommandResult serial =
        RunTool("txtenc", {"convert", "--to", target, "--jobs", "1", tree.root()});
    // Some of the cases are left alone, which the exit status says.
    ASSERT_EQ(serial.exitCode, serial.out.find("未修改编码") != std::string::npos ? 1 : 0)
        << serial.err;
    for (const std::vector<std::string>& jobs :
         {std::vector<std::string>{}, {"--jobs", "3"}, {"--jobs=16"}}) {
      fill();
      std::vector<std::string> args = {"convert", "--to", target};
      args.insert(args.end(), jobs.begin(), jobs.end());
      args.push_back(tree.root());
      const CommandResult parallel = RunTool("txtenc", args);
      EXPECT_EQ(parallel.exitCode, serial.exitCode) << parallel.err;
      EXPECT_EQ(parallel.out, serial.out) << target << " " << jobs.size();
    }
  }
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
}

TEST(CliConventions, HelpForEachCommandAndVersion) {
  struct {
    std::vector<std::string> args;
    const char* begins;
  } cases[] = {
      {{"--help"}, "usage: txtenc convert"},
      {{"-h"}, "usage: txtenc convert"},
      {{"convert", "--help"}, "usage: txtenc convert --to"},
      {{"convert", "--to", "gbk", "-h"}, "usage: txtenc convert --to"},
      {{"--help", "convert"}, "usage: txtenc convert --to"},
      {{"detect", "--help"}, "usage: txtenc detect"},
      {{"--version"}, "txtenc "},
      {{"-V"}, "txtenc "},
  };
  for (const auto& c : cases) {
    const CommandResult r = RunTool("txtenc", c.args);
    EXPECT_EQ(r.exitCode, 0) << c.args[0] << r.err;
    EXPECT_EQ(r.out.rfind(c.begins, 0), 0u) << c.args[0] << ": " << r.out;
    EXPECT_EQ(r.err, "");
  }
  const CommandResult help = RunTool("txtenc", {"convert", "--help"});
  for (const char* documented :
       {"--quiet", "--null", "--no-bom", "--dry-run", "exit status:", "examples:"}) {
    EXPECT_NE(help.out.find(documented), std::string::npos) << documented;
  }
}

TEST(CliConventions, UsageErrorsSayWhatIsWrong) {
  TempTree tree;
  const std::string file = tree.Write("f.txt", "x");
  struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--version", "extra"}, "txtenc: --version takes no arguments"},
      {{"-V", "--help"}, "txtenc: -V takes no arguments"},
      {{"--help", "frobnicate"}, "txtenc: --help takes at most one COMMAND"},
      {{"convert", "--to", "gbk", file + "/sub"},
       "txtenc: no such file or folder: " + file + "/sub"},
      {{"convert", "--to", "gbk", tree.root(), tree.Path("missing")},
       "txtenc: no such file or folder: " + tree.Path("missing")},
      {{"convert", "--to", "gbk", ""},
       "txtenc: an empty FILE or FOLDER argument (for the current folder, give .)"},
      {{"convert", "--to", "gbk", "--exclude", "a/b", "."},
       "txtenc: --exclude GLOB is matched on a name: it cannot be empty or hold /"},
      {{"convert", "--to", "gbk", "--include"}, "txtenc: --include needs a GLOB"},
      {{"detect", "--bogus"}, "txtenc: unknown option '--bogus' for detect"},
      {{"convert", "--to", "utf-8", "--to=gbk", tree.root()},
       "txtenc: two targets: --to utf-8 and --to gbk"},
  };
  for (const auto& c : cases) {
    const CommandResult r = RunTool("txtenc", c.args);
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message + " (see txtenc --help)\n");
  }
}

TEST(CliConventions, QuietShortOptionsAndNulTerminatedEntries) {
  TempTree tree;
  tree.Write("a.txt", kProseGbk);
  tree.Write("new\nline.txt", Bom8(kShortUtf8));
  // -n is --dry-run, -t is --to, and short options bundle.
  const CommandResult quiet = RunTool("txtenc", {"convert", "-nq0", "-t", "utf-8", tree.root()});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.err, "");  // not even the dry-run note
  EXPECT_EQ(quiet.out, "已修改编码【GB18030 >> UTF-8】：" + tree.Path("a.txt") + '\0' +
                           "无需修改编码【UTF-8 = UTF-8】：" + tree.Path("new\nline.txt") + '\0' +
                           "修改完毕" + '\0');
  EXPECT_EQ(Hex(ReadAll(tree.Path("a.txt"))), Hex(kProseGbk));  // a dry run

  const CommandResult detect = RunTool("txtenc", {"detect", "-0", tree.Path("new\nline.txt")});
  EXPECT_EQ(detect.exitCode, 0);
  EXPECT_EQ(detect.out, "UTF-8\t" + tree.Path("new\nline.txt") + '\0');

  const CommandResult real = RunTool("txtenc", {"convert", "-q", "-tgbk", tree.root()});
  EXPECT_EQ(real.exitCode, 0);
  EXPECT_EQ(real.err, "");
  EXPECT_EQ(Hex(ReadAll(tree.Path("a.txt"))), Hex(kProseGbk));  // GB18030 text in GBK bytes
}

TEST(CliConventions, NoBomWritesUtf8WithoutTheMarkAndARerunLeavesItAlone) {
  for (const char* jobs : {"1", "4"}) {  // the serial run and the parallel one
    TempTree tree;
    tree.Write("a.txt", kProseGbk);
    tree.Write("marked.txt", Bom8(kProseUtf8));
    const std::vector<std::string> args = {"convert", "--no-bom", "--jobs",   jobs,
                                           "--to",    "utf-8",    tree.root()};
    const CommandResult r = RunTool("txtenc", args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Hex(ReadAll(tree.Path("a.txt"))), Hex(kProseUtf8)) << jobs;
    // A file already in UTF-8 is not rewritten, so it keeps its mark.
    EXPECT_EQ(Hex(ReadAll(tree.Path("marked.txt"))), Hex(Bom8(kProseUtf8)));
    const CommandResult again = RunTool("txtenc", args);
    EXPECT_EQ(again.out, "无需修改编码【UTF-8 = UTF-8】：" + tree.Path("a.txt") + "\n" +
                             "无需修改编码【UTF-8 = UTF-8】：" + tree.Path("marked.txt") +
                             "\n修改完毕\n");
  }
}

// Starts the tool with standard output on a pipe that the test reads at its own pace.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
};

// Standard error goes to `errPath` when given.
Child Spawn(const std::vector<std::string>& args, const std::string& errPath = "") {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  Child child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    if (!errPath.empty()) {
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err, STDERR_FILENO);
    }
    const rlimit noCore{0, 0};  // SIGQUIT's default action would write a core file
    ::setrlimit(RLIMIT_CORE, &noCore);
    std::vector<char*> argv;
    const std::string tool = BinFolder() + "/txtenc";
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(tool.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  child.out = ::fdopen(fds[0], "r");
  return child;
}

// A tree of GBK files that takes a while to convert.
constexpr int kFiles = 3000;
std::string FileName(int i) { return "f" + std::to_string(10000 + i) + ".txt"; }

void FillTree(const TempTree& tree) {
  for (int i = 0; i < kFiles; ++i) tree.Write(FileName(i), kProseGbk);
}

// Every file whole (converted or as it was), no temporary left; returns how many
// were converted.
std::size_t CheckTree(const TempTree& tree) {
  std::size_t converted = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::string bytes = ReadAll(tree.Path(FileName(i)));
    const bool done = bytes == Bom8(kProseUtf8);
    EXPECT_TRUE(done || bytes == kProseGbk) << i;
    converted += done;
  }
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
  return converted;
}

std::string ReadRest(FILE* in) {
  std::string rest;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) rest.append(buffer, n);
  return rest;
}

// Each stop signal, with the serial run and with the parallel one.
class CliStopSignal : public ::testing::TestWithParam<std::tuple<int, const char*>> {};

TEST_P(CliStopSignal, StopsLikeTheStopButtonAndEndsByTheSameSignal) {
  const auto [signal, jobs] = GetParam();
  TempTree tree;
  FillTree(tree);
  // Standard output is a pipe read only after the signal: the tool fills it and
  // waits, so the signal surely comes in the middle of the run.
  Child child = Spawn({"convert", "--to", "utf-8", "--jobs", jobs, tree.root()}, tree.Path("err"));
  char first[512];
  ASSERT_NE(std::fgets(first, sizeof first, child.out), nullptr);
  ASSERT_EQ(::kill(child.pid, signal), 0);
  const std::string rest = ReadRest(child.out);
  std::fclose(child.out);
  int status = 0;
  ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  // Ended by that signal, so that a shell loop around the tool stops too (a shell
  // shows 128 + the signal's number: 130 for SIGINT, 143 for SIGTERM).
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), signal);

  const std::string all = first + rest;
  EXPECT_EQ(all.find("修改完毕"), std::string::npos);
  const auto lines = static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n'));
  EXPECT_LT(lines, static_cast<std::size_t>(kFiles));
  const std::size_t converted = CheckTree(tree);
  // Each printed entry's file was rewritten; the file in hand may be done too.
  EXPECT_GE(converted, lines);
  EXPECT_LE(converted, lines + 1);
  // Standard error holds only the summary, which says the run was stopped.
  const std::string err = ReadAll(tree.Path("err"));
  EXPECT_EQ(err.rfind("txtenc: stopped ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

INSTANTIATE_TEST_SUITE_P(Signals, CliStopSignal,
                         ::testing::Combine(::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                                            ::testing::Values("1", "4")),
                         [](const ::testing::TestParamInfo<std::tuple<int, const char*>>& param) {
                           return std::string(sigabbrev_np(std::get<0>(param.param))) + "Jobs" +
                                  std::get<1>(param.param);
                         });

// The stop and output cases, with the serial run and with the parallel one.
class CliJobs : public ::testing::TestWithParam<const char*> {};

TEST_P(CliJobs, AStopTakesEffectInTheMiddleOfALargeFile) {
  TempTree tree;
  // 64 MiB of GBK prose: reading, detecting, converting and writing it take seconds.
  std::string big;
  big.reserve(64u << 20);
  while (big.size() < (64u << 20)) big += kProseGbk;
  const std::string path = tree.Write("big.txt", big);
  Child child =
      Spawn({"convert", "--to", "utf-8", "--jobs", GetParam(), tree.root()}, tree.Path("err"));
  ::usleep(300 * 1000);
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  const auto waited = std::chrono::steady_clock::now() - signalled;
  const std::string out = ReadRest(child.out);
  std::fclose(child.out);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(out, "");  // stopped before the file's entry
  // The request is looked at between pieces of every step, so the stop comes long
  // before the file would be done (a generous bound, for loaded and instrumented
  // builds; it takes a few hundredths of a second unloaded).
  EXPECT_LT(waited, std::chrono::seconds(2));
  EXPECT_TRUE(ReadAll(path) == big);
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
}

TEST_P(CliJobs, AShellSeesTheSignalAsItsUsualStatus) {
  TempTree tree;
  FillTree(tree);
  // The shell starts the tool in the background, stops it, and reports its status.
  const std::string script = ShellQuote(BinFolder() + "/txtenc") + " convert --to utf-8 --jobs " +
                             GetParam() + " " + ShellQuote(tree.root()) +
                             " >/dev/null & sleep 0.2; kill -TERM $!; wait $!; echo $?";
  FILE* shell = ::popen(("sh -c " + ShellQuote(script)).c_str(), "r");
  ASSERT_NE(shell, nullptr);
  const std::string out = ReadRest(shell);
  ::pclose(shell);
  // 143 when the signal stopped the run; 0 only if the run was already over.
  EXPECT_TRUE(out == "143\n" || out == "0\n") << out;
  CheckTree(tree);
}

TEST_P(CliJobs, AClosedPipeStopsTheRunQuietly) {
  TempTree tree;
  FillTree(tree);
  // As in "txtenc convert ... | head -1".
  Child child =
      Spawn({"convert", "--to", "utf-8", "--jobs", GetParam(), tree.root()}, tree.Path("err"));
  char first[512];
  ASSERT_NE(std::fgets(first, sizeof first, child.out), nullptr);
  std::fclose(child.out);
  int status = 0;
  ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadAll(tree.Path("err")), "");
  const std::size_t converted = CheckTree(tree);
  EXPECT_LT(converted, static_cast<std::size_t>(kFiles));
}

TEST_P(CliJobs, AFullDiskForTheLogStopsTheRunWithAMessage) {
  TempTree tree;
  FillTree(tree);
  const std::string command = ShellQuote(BinFolder() + "/txtenc") + " convert --to utf-8 --jobs " +
                              GetParam() + " " + ShellQuote(tree.root()) + " >/dev/full 2>" +
                              ShellQuote(tree.Path("err"));
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = ReadAll(tree.Path("err"));
  EXPECT_NE(err.find("cannot write to standard output"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // The first entry could not be written: nothing after its file was replaced.
  EXPECT_LE(CheckTree(tree), 1u);
}

INSTANTIATE_TEST_SUITE_P(Jobs, CliJobs, ::testing::Values("1", "4"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string("Jobs") + p.param;
                         });

}  // namespace
}  // namespace txtenc
