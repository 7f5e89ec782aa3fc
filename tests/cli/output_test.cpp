// Output that cannot be written is never a silent failure: every command, asked to
// write into a full device, says so in one line on standard error and exits non-zero.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace txtenc {
namespace {

using namespace txtenc::testing;

struct FullResult {
  int exitCode = -1;
  std::string err;
};

// Runs TOOL ARGS with standard output on /dev/full.
FullResult RunIntoFullDevice(const std::string& tool, const std::vector<std::string>& args) {
  TempTree scratch;
  std::string command = ShellQuote(BinFolder() + "/" + tool);
  for (const std::string& a : args) command += " " + ShellQuote(a);
  command += " >/dev/full 2>" + ShellQuote(scratch.Path("err")) + " </dev/null";
  const int status = std::system(command.c_str());
  FullResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.err = ReadAll(scratch.Path("err"));
  return result;
}

void ExpectOneLineAboutTheFullDevice(const std::string& tool, const std::vector<std::string>& args,
                                     int exitCode) {
  std::string shown = tool;
  for (const std::string& a : args) shown += " " + a;
  const FullResult r = RunIntoFullDevice(tool, args);
  EXPECT_EQ(r.exitCode, exitCode) << shown << "\n" << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << "\n" << r.err;
  EXPECT_NE(r.err.find(": cannot write to standard output: No space left on device"),
            std::string::npos)
      << shown << "\n"
      << r.err;
}

TEST(CliOutput, EveryCommandSaysWhenItCannotWriteItsOutput) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is missing";
  TempTree state;
  const char* oldState = std::getenv("XDG_STATE_HOME");
  const std::string restore = oldState != nullptr ? oldState : "";
  ::setenv("XDG_STATE_HOME", state.root().c_str(), 1);
  TempTree tree;
  const std::string file = tree.Write("a.txt", kProseGbk);
  tree.Write("b.txt", kProseGbk);
  // A kept run, for runs and undo to print.
  ASSERT_EQ(RunTool("txtenc", {"convert", "--to", "utf-8", tree.root()}).exitCode, 0);

  const struct {
    const char* tool;
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {"txtenc", {"--help"}, 1},
      {"txtenc", {"--version"}, 1},
      {"txtenc", {"convert", "--help"}, 1},
      {"txtenc", {"--help", "undo"}, 1},
      {"txtenc", {"runs"}, 1},
      {"txtenc", {"detect", file}, 1},
      {"txtenc", {"convert", "-q", "--dry-run", "--to", "gbk", tree.root()}, 1},
      {"txtenc", {"undo"}, 1},
      {"txtenc", {"runs", "--json"}, 1},
      {"txtenc", {"detect", "--json", file}, 1},
      {"txtenc", {"convert", "-q", "-n", "--json", "--to", "gbk", file, tree.root()}, 1},
      {"txtenc", {"convert", "--to", "gbk", tree.root()}, 1},
      {"txtenc", {"undo", "--json"}, 1},
  };
  for (const auto& c : cases) ExpectOneLineAboutTheFullDevice(c.tool, c.args, c.exitCode);
  ::setenv("XDG_STATE_HOME", restore.c_str(), 1);
}

// Started with a standard stream closed (`>&-`): the descriptor must not be taken
// by one the run opens itself, where the log would go unseen. Without standard
// output nothing is changed; without input or standard error the run goes on.
TEST(CliOutput, AClosedStandardStreamIsNeverWrittenThrough) {
  const struct {
    const char* redirect;
    int exitCode;
    bool converted;
  } cases[] = {
      {">&- 2>", 1, false},
      {"<&- 2>/dev/null >", 0, true},
      {"2>&- >", 0, true},
  };
  for (const auto& c : cases) {
    TempTree state;
    TempTree tree;
    const std::string file = tree.Write("a.txt", kProseGbk);
    // The one stream the case does not close goes to a file.
    const std::string saved = state.Path("saved");
    const std::string command = "XDG_STATE_HOME=" + ShellQuote(state.root()) + " " +
                                ShellQuote(BinFolder() + "/txtenc") + " convert --to utf-8 " +
                                ShellQuote(tree.root()) + " " + c.redirect + ShellQuote(saved);
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << c.redirect;
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.redirect;
    EXPECT_EQ(ReadAll(file) != kProseGbk, c.converted) << c.redirect;
    if (c.converted) {
      EXPECT_EQ(ReadAll(saved), "已修改编码【GB18030 >> UTF-8】：" + file + "\n修改完毕\n")
          << c.redirect;
    } else {
      EXPECT_EQ(ReadAll(saved), "txtenc: cannot write to standard output: Bad file descriptor\n");
      // Not even a run was begun.
      EXPECT_EQ(RunTool("txtenc", {"runs"}, "XDG_STATE_HOME=" + ShellQuote(state.root()) + " ").out,
                "");
    }
  }
}

TEST(CliOutput, TheWindowsHelpAndVersionSayWhenTheyCannotBeWritten) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is missing";
  if (::access((BinFolder() + "/txtenc-gui").c_str(), X_OK) != 0) {
    GTEST_SKIP() << "txtenc-gui is not built here";
  }
  ExpectOneLineAboutTheFullDevice("txtenc-gui", {"--help"}, 1);
  ExpectOneLineAboutTheFullDevice("txtenc-gui", {"--version"}, 1);
}

}  // namespace
}  // namespace txtenc
