#pragma once
// The one-line summary that convert prints on standard error at the end, so that
// standard output stays the exact log: how many files were converted, how many
// were in the target encoding already, and how many were left alone.

#include <cstddef>
#include <string>
#include <string_view>

#include "batch/file_outcome.h"

namespace txtenc::cli {

class RunSummary {
 public:
  // Counts one file's outcome.
  void Count(OutcomeKind kind);

  std::size_t files() const { return converted_ + unchanged_ + leftAlone_; }
  std::size_t converted() const { return converted_; }
  std::size_t unchanged() const { return unchanged_; }
  std::size_t leftAlone() const { return leftAlone_; }

  // The line, without a line break. `target` is "UTF-8" or "GBK"; `total` is the
  // number of files the run had listed, for a run that was stopped.
  std::string Line(std::string_view target, bool dryRun, bool stopped, std::size_t total) const;

 private:
  std::size_t converted_ = 0;
  std::size_t unchanged_ = 0;
  std::size_t leftAlone_ = 0;
};

}  // namespace txtenc::cli
