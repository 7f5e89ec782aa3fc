#include "cli/progress_line.h"

namespace txtenc::cli {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
// The terminal echoes "^C" after the count when Ctrl-C is pressed; blanks for a
// dumb terminal cover that too.
constexpr int kEchoAllowance = 2;

}  // namespace

ProgressLine::ProgressLine(std::FILE* terminal, bool dumbTerminal)
    : terminal_(terminal), dumb_(dumbTerminal) {}

void ProgressLine::Update(std::size_t done, std::size_t total, Clock::time_point now) {
  if (shown_ && done != total && now - lastDraw_ < kRedrawEvery) return;
  char text[64];
  const int width = std::snprintf(text, sizeof text, "%zu/%zu", done, total);
  if (!dumb_) {
    std::fprintf(terminal_, "\r%s\033[K", text);
  } else if (width < width_) {
    // Blanks over what the new line does not cover.
    std::fprintf(terminal_, "\r%*s\r%s", width_, "", text);
  } else {
    std::fprintf(terminal_, "\r%s", text);
  }
  std::fflush(terminal_);
  shown_ = true;
  width_ = width;
  lastDraw_ = now;
}

void ProgressLine::EraseAfterInterrupt() {
  shown_ = true;
  if (!dumb_) width_ = 0;
  Erase();
}

void ProgressLine::Erase() {
  if (!shown_) return;
  if (dumb_) {
    std::fprintf(terminal_, "\r%*s\r", width_ + kEchoAllowance, "");
  } else {
    std::fputs("\r\033[K", terminal_);
  }
  std::fflush(terminal_);
  shown_ = false;
}

}  // namespace txtenc::cli
