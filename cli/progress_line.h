#pragma once
// The progress count on the terminal's last line, kept apart from the log. When the
// log goes to the same terminal, the line is erased before each entry and drawn
// again after it, so an entry never runs into the count; at the end, and after
// Ctrl-C, it is erased, so the terminal is left on a clean line.

#include <chrono>
#include <cstddef>
#include <cstdio>

namespace txtenc::cli {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // `terminal` is where the count is drawn (standard error). A dumb terminal
  // ($TERM "dumb" or unset) knows no erase sequence; the line is overwritten with
  // blanks there.
  ProgressLine(std::FILE* terminal, bool dumbTerminal);

  // Shows "done/total". Drawn at once when the line is not on screen (it was erased
  // for an entry, or never drawn) and for the last file; otherwise at most every
  // 100 ms, since a terminal that only shows the count need not redraw per file.
  void Update(std::size_t done, std::size_t total, Clock::time_point now = Clock::now());

  // Erases the line, if shown, and leaves the cursor at the start of the line.
  void Erase();

  // Erases whatever the terminal shows on the cursor's line, drawn by us or not:
  // after Ctrl-C the terminal has echoed "^C" there, behind the count or on the
  // empty line after an entry.
  void EraseAfterInterrupt();

  bool shown() const { return shown_; }

 private:
  std::FILE* terminal_;
  bool dumb_;
  bool shown_ = false;
  int width_ = 0;  // columns the drawn line takes
  Clock::time_point lastDraw_{};
};

}  // namespace txtenc::cli
