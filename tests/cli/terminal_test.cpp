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
#include <filesystem>
#include <string>
#include <vector>

#include "cli/output.h"
#include "cli/progress_line.h"
#include "cli/run_summary.h"
#include "codec/convert.h"
#include "codec/shown_name.h"
#include "codec/text_checks.h"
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

TEST(RunSummary, CountsOutcomesByKindAndSaysWhatHappened) {
  RunSummary summary;
  for (const OutcomeKind kind : {OutcomeKind::kConverted, OutcomeKind::kAlready,
                                 OutcomeKind::kConverted, OutcomeKind::kLeftAlone}) {
    summary.Count(kind);
  }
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
  one.Count(OutcomeKind::kAlready);
  EXPECT_EQ(one.Line("GBK", false, false, 1),
            "txtenc: 1 file: 0 converted, 1 already GBK, 0 left alone");
  RunSummary none;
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
  std::string bytes;  // everything written, before the screen obeyed it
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
  run.bytes = shown;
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
  // break, or at the start of a line, where the count was just erased and the entry
  // then in hand is written after it: once at most, at the end or the start of a
  // line, never inside an entry.
  const std::string entry = "已修改编码【GB18030 >> UTF-8】：" + tree.root() + "/f";
  int echoes = 0;
  for (std::size_t i = 0; i + 1 < run.screen.size(); ++i) {
    std::string line = run.screen[i];
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "^C") == 0) {
      line.resize(line.size() - 2);
      ++echoes;
    } else if (line.rfind("^C", 0) == 0) {
      line.erase(0, 2);
      ++echoes;
    }
    EXPECT_EQ(line.rfind(entry, 0), 0u) << i << ": " << run.screen[i];
    EXPECT_EQ(line.size(), entry.size() + std::string("10000.txt").size()) << run.screen[i];
    EXPECT_EQ(line.find("^C"), std::string::npos) << run.screen[i];
  }
  EXPECT_LE(echoes, 1);
}

// The last count drawn ("\rDONE/TOTAL"), or empty.
std::string LastCount(const std::string& bytes) {
  std::string last;
  for (std::size_t at = bytes.find('\r'); at != std::string::npos; at = bytes.find('\r', at + 1)) {
    const std::size_t end = bytes.find_first_not_of("0123456789/", at + 1);
    const std::string count = bytes.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    const std::size_t slash = count.find('/');
    if (slash != std::string::npos && slash > 0 && slash + 1 < count.size()) last = count;
  }
  return last;
}

// What the search leaves out gets an entry too, and the count includes it: it ends
// at the number of files the summary gives, serial or parallel.
TEST(ConvertOnTerminal, TheCountEndsAtTheNumberTheSummaryGives) {
  txtenc::testing::TempTree tree;
  tree.Write("a.txt", txtenc::testing::kProseGbk);
  tree.Write("sub/b.txt", txtenc::testing::kProseGbk);
  tree.Link("sub/dangling.txt", tree.Path("nowhere"));
  txtenc::testing::TempTree outside;
  tree.Link("outside.txt", outside.Write("o.txt", "x"));
  for (const char* jobs : {"1", "4"}) {
    txtenc::testing::TempTree copy;
    std::filesystem::copy(tree.root(), copy.root(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::copy_symlinks |
                              std::filesystem::copy_options::overwrite_existing);
    const TerminalRun run =
        RunOnTerminal({"convert", "--no-journal", "--jobs", jobs, "--to", "utf-8", copy.root()});
    EXPECT_EQ(run.exitCode, 1) << jobs;  // the two links are left alone
    ASSERT_FALSE(run.screen.empty()) << jobs;
    EXPECT_EQ(run.screen.back(),
              "txtenc: 4 files: 2 converted, 0 already UTF-8, 2 left alone (see the 未修改编码 "
              "entries)")
        << jobs;
    EXPECT_EQ(LastCount(run.bytes), "4/4") << jobs;
  }
}

TEST(ForTerminal, ShowsGbkNamesDecodedAndControlCharactersAsQuestionMarks) {
  const struct {
    const char* name;
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"utf-8 unchanged", "无需修改编码【UTF-8 = UTF-8】：/数据/日记.txt",
       "无需修改编码【UTF-8 = UTF-8】：/数据/日记.txt"},
      // 日记 in GBK: printf '日记' | iconv -t GBK | xxd
      {"gbk file name", "/数据/\xc8\xd5\xbc\xc7.txt", "/数据/日记.txt"},
      // 说明 in GBK starts with CB B5, valid UTF-8 on its own: decided per piece.
      {"gbk that starts like utf-8", "a/\xcb\xb5\xc3\xf7.txt", "a/说明.txt"},
      {"gbk folder, utf-8 name", "/\xbe\xc9\xb5\xb5/日记.txt", "/旧档/日记.txt"},
      {"neither", "/a/caf\xe9.txt", "/a/caf\xef\xbf\xbd.txt"},
      {"escape sequence in a name", "/a/x\x1b]0;title\x07.txt", "/a/x?]0;title?.txt"},
      {"line break and tab", "/a/one\ntwo\tthree.txt", "/a/one?two\tthree.txt"},
      {"delete and a C1 control", "/a/x\x7fy\xc2\x9bz.txt", "/a/x?y?z.txt"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ForTerminal(c.bytes), c.shown) << c.name;
    EXPECT_TRUE(IsValidUtf8(ShownName(c.bytes))) << c.name;
  }
}

// Chinese text nobody here wrote, from the installed Chinese manual pages: saved as
// GBK, each line's name reads as the text it was.
TEST(ForTerminal, RealChineseTextSavedAsGbkReadsAsItWas) {
  const std::filesystem::path folder = "/usr/share/man/zh_CN/man1";
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    GTEST_SKIP() << folder << " is missing (package manpages-zh)";
  }
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (checked >= 200) break;
    const std::string command =
        "gzip -dc " + txtenc::testing::ShellQuote(entry.path()) + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr && checked < 200) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (!IsValidUtf8(text) || text.find('/') != std::string::npos) continue;
      const Converted gbk = ConvertEncodingChecked(text, "UTF-8", "GBK", false);
      // Only lines with Chinese in them that GBK can hold, and that are no longer UTF-8.
      if (!gbk.lossless || gbk.bytes == text || IsValidUtf8(gbk.bytes)) continue;
      bool control = false;
      for (const unsigned char ch : text) control = control || ch < 0x20 || ch == 0x7f;
      if (control) continue;
      EXPECT_EQ(ForTerminal("/书/" + gbk.bytes + ".txt"), "/书/" + text + ".txt");
      ++checked;
    }
    ::pclose(pipe);
  }
  if (checked == 0) GTEST_SKIP() << "no Chinese line found under " << folder;
}

// Every command shows a GBK-byte name decoded on a terminal and gives its bytes
// unchanged into a pipe.
TEST(NamesOnTerminal, DecodedOnATerminalAndBytesIntoAPipe) {
  txtenc::testing::TempTree state;
  const char* oldState = std::getenv("XDG_STATE_HOME");
  const std::string restore = oldState != nullptr ? oldState : "";
  ::setenv("XDG_STATE_HOME", state.root().c_str(), 1);
  txtenc::testing::TempTree tree;
  const std::string folderBytes = tree.root() + "/\xbe\xc9\xb5\xb5";    // 旧档 in GBK
  const std::string fileBytes = folderBytes + "/\xc8\xd5\xbc\xc7.txt";  // 日记 in GBK
  const std::string folderShown = tree.root() + "/旧档";
  const std::string fileShown = folderShown + "/日记.txt";
  tree.Write("\xbe\xc9\xb5\xb5/\xc8\xd5\xbc\xc7.txt", txtenc::testing::kProseGbk);
  auto contains = [](const std::vector<std::string>& screen, const std::string& line) {
    for (const std::string& l : screen) {
      if (l == line) return true;
    }
    return false;
  };

  // convert: a dry run into a pipe, then the real run on a terminal.
  const txtenc::testing::CommandResult piped =
      txtenc::testing::RunTool("txtenc", {"convert", "-n", "--to", "utf-8", folderBytes});
  EXPECT_NE(piped.out.find("已修改编码【GB18030 >> UTF-8】：" + fileBytes + "\n"),
            std::string::npos)
      << piped.out;
  TerminalRun run = RunOnTerminal({"convert", "--to", "utf-8", folderBytes});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(contains(run.screen, "已修改编码【GB18030 >> UTF-8】：" + fileShown)) << run.bytes;

  // detect
  EXPECT_EQ(txtenc::testing::RunTool("txtenc", {"detect", fileBytes}).out,
            "UTF-8\t" + fileBytes + "\n");
  run = RunOnTerminal({"detect", fileBytes});
  EXPECT_TRUE(contains(run.screen, "UTF-8\t" + fileShown)) << run.bytes;

  // --json is the same on a terminal as into a pipe: the bytes percent-encoded,
  // beside the name as shown.
  const std::string object = "\"path\":null,\"path_bytes\":\"" + tree.root() +
                             "/%BE%C9%B5%B5/%C8%D5%BC%C7.txt\",\"path_shown\":\"" + fileShown +
                             "\",\"outcome\":\"detected\"";
  const std::string json = txtenc::testing::RunTool("txtenc", {"detect", "--json", fileBytes}).out;
  EXPECT_NE(json.find(object), std::string::npos) << json;
  run = RunOnTerminal({"detect", "--json", fileBytes});
  EXPECT_NE(run.bytes.find(object), std::string::npos) << run.bytes;

  // runs: the run's folder
  const txtenc::testing::CommandResult runs = txtenc::testing::RunTool("txtenc", {"runs"});
  EXPECT_NE(runs.out.find("\t" + folderBytes + "\t"), std::string::npos) << runs.out;
  run = RunOnTerminal({"runs"});
  ASSERT_FALSE(run.screen.empty());
  EXPECT_NE(run.screen.front().find("\t" + folderShown + "\t"), std::string::npos) << run.bytes;

  // undo, on a terminal; and a second run undone into a pipe.
  run = RunOnTerminal({"undo"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(contains(run.screen, "restored: " + fileShown)) << run.bytes;
  ASSERT_EQ(txtenc::testing::RunTool("txtenc", {"convert", "--to", "utf-8", folderBytes}).exitCode,
            0);
  const txtenc::testing::CommandResult undo = txtenc::testing::RunTool("txtenc", {"undo"});
  EXPECT_EQ(undo.out, "restored: " + fileBytes + "\n");

  ::setenv("XDG_STATE_HOME", restore.c_str(), 1);
}

}  // namespace
}  // namespace txtenc::cli
