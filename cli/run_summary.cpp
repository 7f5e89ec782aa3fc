/*
 * Tallies per-file outcomes in three counters and builds the closing line from them. Count is
 * called once per file, before Line. Line reads only the counters and its arguments.
 */
#include "cli/run_summary.h"

namespace txtenc::cli {
namespace {

// Files(1) gives "1 file"; Files(0) gives "0 files".
std::string Files(std::size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

}  // namespace

void RunSummary::Count(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::kConverted:
      ++converted_;
      break;
    case OutcomeKind::kAlready:
      ++unchanged_;
      break;
    case OutcomeKind::kLeftAlone:
      ++leftAlone_;
      break;
  }
}

std::string RunSummary::Line(std::string_view target, bool dryRun, bool stopped,
                             std::size_t total) const {
  std::string line = "txtenc: ";
  // A run stopped with nothing listed prints no counts at all.
  if (stopped && total == 0) {
    return line + "stopped before the first file";
  }
  if (stopped) {
    line += "stopped after " + std::to_string(files()) + " of " + Files(total);
  } else if (files() == 0) {
    return line + "no *.txt file found";
  } else {
    line += Files(files());
  }
  line += dryRun ? " (dry run, nothing written): " : ": ";
  // With 2 converted, 1 already, none left alone, target "UTF-8" and no dry run, the line is
  // "txtenc: 3 files: 2 converted, 1 already UTF-8, 0 left alone".
  line += std::to_string(converted_) + (dryRun ? " to convert, " : " converted, ");
  line += std::to_string(unchanged_) + " already " + std::string(target) + ", ";
  line += std::to_string(leftAlone_) + (dryRun ? " to leave alone" : " left alone");
  if (leftAlone_ > 0) line += " (see the 未修改编码 entries)";
  return line;
}

}  // namespace txtenc::cli
