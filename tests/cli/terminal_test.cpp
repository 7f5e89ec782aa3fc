// What convert shows on the terminal besides the log: the progress line, which must
// never run into an entry or be left half-drawn, and the closing summary.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/progress_line.h"
#include "cli/run_summary.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace txtenc::cli {
namespace {

using std::chrono::milliseconds;

// A FILE* that collects what is written to it.
class Capture {
 public:
  Capture() : file_(::open_memstream(&data_, &size_)) {}
  ~Capture() {
    std::fclose(file_);
    std::free(data_);
  }
  std::FILE* file() { return file_; }
  // What was written since the last call.
  std::string Take() {
    std::fflush(file_);
    std::string all(data_, size_);
    std::string fresh = all.substr(taken_);
    taken_ = all.size();
    return fresh;
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t taken_ = 0;
  std::FILE* file_;
};

TEST(ProgressLine, DrawsAtOnceWhenOffScreenAndThrottlesWhileShown) {
  Capture terminal;
  ProgressLine line(terminal.file(), false);
  const auto t0 = ProgressLine::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_EQ(terminal.Take(), "");  // nothing before the first count

  line.Update(1, 10, t0);
  EXPECT_EQ(terminal.Take(), "\r1/10\033[K");
  line.Update(2, 10, t0 + milliseconds(50));
  EXPECT_EQ(terminal.Take(), "");  // shown and drawn 50 ms ago
  line.Update(3, 10, t0 + milliseconds(120));
  EXPECT_EQ(terminal.Take(), "\r3/10\033[K");

  // An entry is about to be printed on the same terminal: erase, then redraw at once.
  line.Erase();
  EXPECT_EQ(terminal.Take(), "\r\033[K");
  EXPECT_FALSE(line.shown());
  line.Update(4, 10, t0 + milliseconds(121));
  EXPECT_EQ(terminal.Take(), "\r4/10\033[K");

  // The last file's count is always drawn.
  line.Update(10, 10, t0 + milliseconds(122));
  EXPECT_EQ(terminal.Take(), "\r10/10\033[K");

  line.Erase();
  line.Erase();  // a second erase writes nothing
  EXPECT_EQ(terminal.Take(), "\r\033[K");
}

TEST(ProgressLine, ADumbTerminalGetsBlanksThatAlsoCoverAnEchoedCtrlC) {
  Capture terminal;
  ProgressLine line(terminal.file(), true);
  line.Update(99, 100);
  EXPECT_EQ(terminal.Take(), "\r99/100");
  line.Erase();
  // "99/100" is 6 columns; the terminal may have echoed "^C" behind it.
  EXPECT_EQ(terminal.Take(), "\r        \r");
}

TEST(ProgressLine, AfterCtrlCTheLineIsErasedEvenWhenTheCountIsNotShown) {
  Capture plain;
  ProgressLine line(plain.file(), false);
  line.EraseAfterInterrupt();  // the "^C" on the empty line after an entry
  EXPECT_EQ(plain.Take(), "\r\033[K");
  Capture dumb;
  ProgressLine dumbLine(dumb.file(), true);
  dumbLine.EraseAfterInterrupt();
  EXPECT_EQ(dumb.Take(), "\r  \r");
}

TEST(RunSummary, CountsEntriesByKindAndSaysWhatHappened) {
  const std::vector<std::string> entries = {
      "已修改编码【GBK >> UTF-8】：/n/a.txt",
      "无需修改编码【UTF-8 = UTF-8】：/n/b.txt",
      "已修改编码【GB18030 >> UTF-8】：/n/c.txt",
      "未修改编码【文件无法读取】：/n/d.txt",
      "修改完毕",
  };
  RunSummary summary;
  for (const std::string& e : entries) summary.Count(e);
  EXPECT_EQ(summary.files(), 4u);
  EXPECT_EQ(summary.leftAlone(), 1u);

  struct {
    bool dryRun;
    bool stopped;
    const char* line;
  } cases[] = {
      {false, false,
       "txtenc: 4 files: 2 converted, 1 already UTF-8, 1 left alone (see the 未修改编码 entries)"},
      {true, false,
       "txtenc: 4 files (dry run, nothing written): 2 to convert, 1 already UTF-8, 1 to leave "
       "alone "
       "(see the 未修改编码 entries)"},
      {false, true,
       "txtenc: stopped after 4 of 9 files: 2 converted, 1 already UTF-8, 1 left alone "
       "(see the 未修改编码 entries)"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary.Line("UTF-8", c.dryRun, c.stopped, 9), c.line);
}

TEST(RunSummary, OneFileAndNoFile) {
  RunSummary one;
  one.Count("无需修改编码【GBK = GBK】：/n/a.txt");
  EXPECT_EQ(one.Line("GBK", false, false, 1),
            "txtenc: 1 file: 0 converted, 1 already GBK, 0 left alone");
  RunSummary none;
  none.Count("修改完毕");
  EXPECT_EQ(none.Line("GBK", false, false, 0), "txtenc: no *.txt file found");
  EXPECT_EQ(none.Line("GBK", false, true, 0), "txtenc: stopped before the first file");
  EXPECT_EQ(none.Line("GBK", false, true, 7),
            "txtenc: stopped after 0 of 7 files: 0 converted, 0 already GBK, 0 left alone");
}

// What a terminal shows for the bytes written to it: carriage return, line feed and
// erase-to-end-of-line are obeyed; the rest overwrites the line from the cursor.
std::vector<std::string> Screen(const std::string& bytes) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string& line = lines.back();
    if (bytes.compare(i, 3, "\033[K") == 0) {
      line.resize(column);
      i += 2;
    } else if (bytes[i] == '\r') {
      column = 0;
    } else if (bytes[i] == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      if (column < line.size()) {
        line[column] = bytes[i];
      } else {
        line.push_back(bytes[i]);
      }
      ++column;
    }
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

struct TerminalRun {
  int exitCode = -1;
  std::vector<std::string> screen;
};

// Runs txtenc with standard output and standard error on one pseudo-terminal, as in
// an interactive shell. With `interruptAfter`, types Ctrl-C on the terminal once that
// many bytes have been shown.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, std::size_t interruptAfter = 0) {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::setenv("TERM", "xterm", 1);
    // Ctrl-C would make the kernel discard whatever output this side has not read
    // yet, erase sequences included. A terminal on screen reads at once, so little is
    // ever lost there; this reader can fall behind on a busy machine, and the screen
    // would then no longer show what the program wrote. Nothing is discarded here.
    termios settings{};
    if (::tcgetattr(STDOUT_FILENO, &settings) == 0) {
      settings.c_lflag |= NOFLSH;
      ::tcsetattr(STDOUT_FILENO, TCSANOW, &settings);
    }
    std::vector<char*> argv;
    const std::string tool = txtenc::testing::BinFolder() + "/txtenc";
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(tool.c_str(), argv.data());
    ::_exit(127);
  }
  EXPECT_GT(pid, 0);
  std::string shown;
  bool interrupted = false;
  char buffer[4096];
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 10000) <= 0) break;
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has gone
    shown.append(buffer, static_cast<std::size_t>(n));
    if (interruptAfter > 0 && !interrupted && shown.size() >= interruptAfter) {
      EXPECT_EQ(::write(master, "\x03", 1), 1);
      interrupted = true;
    }
  }
  ::close(master);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  TerminalRun run;
  // A run ended by a signal reads as a shell shows it: 128 + the signal.
  run.exitCode = WIFEXITED(status)     ? WEXITSTATUS(status)
                 : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                       : -1;
  run.screen = Screen(shown);
  return run;
}

TEST(ConvertOnTerminal, TheCountNeverMixesWithTheLogAndIsGoneAtTheEnd) {
  txtenc::testing::TempTree tree;
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) {
    tree.Write("f" + std::to_string(1000 + i) + ".txt", txtenc::testing::kProseGbk);
  }
  const TerminalRun run = RunOnTerminal({"convert", "--to", "utf-8", tree.root()});
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.screen.size(), static_cast<std::size_t>(kFiles + 2));
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(
        run.screen[static_cast<std::size_t>(i)],
        "已修改编码【GB18030 >> UTF-8】：" + tree.Path("f" + std::to_string(1000 + i) + ".txt"));
  }
  EXPECT_EQ(run.screen[kFiles], "修改完毕");
  EXPECT_EQ(run.screen[kFiles + 1],
            "txtenc: 300 files: 300 converted, 0 already UTF-8, 0 left alone");
}

TEST(ConvertOnTerminal, CtrlCLeavesWholeLinesAndTheSummaryLast) {
  txtenc::testing::TempTree tree;
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) {
    tree.Write("f" + std::to_string(10000 + i) + ".txt", txtenc::testing::kProseGbk);
  }
  const TerminalRun run = RunOnTerminal({"convert", "--to", "utf-8", tree.root()}, 2000);
  EXPECT_EQ(run.exitCode, 130);
  ASSERT_GE(run.screen.size(), 2u);
  EXPECT_LT(run.screen.size(), static_cast<std::size_t>(kFiles + 2));
  const std::string& last = run.screen.back();
  EXPECT_EQ(last.rfind("txtenc: stopped after ", 0), 0u) << last;
  // Every other line is a whole log entry, with no count on any of them. The
  // terminal echoes ^C where the output stands when the key is pressed, which is
  // mostly after the count (erased with it) but can be between an entry and its line
  // break: at the end of one line at most, never inside an entry.
  const std::string entry = "已修改编码【GB18030 >> UTF-8】：" + tree.root() + "/f";
  int echoes = 0;
  for (std::size_t i = 0; i + 1 < run.screen.size(); ++i) {
    std::string line = run.screen[i];
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "^C") == 0) {
      line.resize(line.size() - 2);
      ++echoes;
    }
    EXPECT_EQ(line.rfind(entry, 0), 0u) << i << ": " << run.screen[i];
    EXPECT_EQ(line.size(), entry.size() + std::string("10000.txt").size()) << run.screen[i];
    EXPECT_EQ(line.find("^C"), std::string::npos) << run.screen[i];
  }
  EXPECT_LE(echoes, 1);
}

}  // namespace
}  // namespace txtenc::cli
