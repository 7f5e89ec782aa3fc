#include "cli/run_summary.h"

namespace txtenc::cli {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string Files(std::size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

}  // namespace

void RunSummary::Count(std::string_view entry) {
  if (StartsWith(entry, "已修改编码【")) {
    ++converted_;
  } else if (StartsWith(entry, "无需修改编码【")) {
    ++unchanged_;
  } else if (StartsWith(entry, "未修改编码【")) {
    ++leftAlone_;
  }
}

std::string RunSummary::Line(std::string_view target, bool dryRun, bool stopped,
                             std::size_t total) const {
  std::string line = "txtenc: ";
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
  line += std::to_string(converted_) + (dryRun ? " to convert, " : " converted, ");
  line += std::to_string(unchanged_) + " already " + std::string(target) + ", ";
  line += std::to_string(leftAlone_) + (dryRun ? " to leave alone" : " left alone");
  if (leftAlone_ > 0) line += " (see the 未修改编码 entries)";
  return line;
}

}  // namespace txtenc::cli
