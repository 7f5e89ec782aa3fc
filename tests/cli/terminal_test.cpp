// What convert shows on the terminal besides the log: the progress line, which must
// never run into an entry or be left half-drawn, and the closing summary.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/progress_line.h"
#include "cli/run_summary.h"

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
  EXPECT_EQ(none.Line("GBK", false, true, 0),
            "txtenc: stopped after 0 of 0 files: 0 converted, 0 already GBK, 0 left alone");
}

}  // namespace
}  // namespace txtenc::cli
