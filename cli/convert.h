#pragma once
// txtenc convert: the same run as the window's, with standard output as its log.

#include <cstddef>
#include <string>

namespace txtenc::cli {

struct ConvertConfig {
  std::string folder;
  bool toUtf8 = true;
  bool dryRun = false;
  // Files decided at once: 1 is the serial run; 0 means one per online processor
  // (at most 256).
  std::size_t jobs = 0;
  bool noJournal = false;  // keep no originals: the run cannot be undone
  // No progress, no dry-run note and no summary on standard error.
  bool quiet = false;
  // Each log entry ends with a NUL instead of a newline.
  bool nullTerminated = false;
  // UTF-8 files are written with the byte-order mark EF BB BF.
  bool utf8Mark = true;
};

// Runs the batch; returns 0 when it completed, 130 when SIGINT or SIGTERM stopped it,
// 1 without starting when the journal cannot be opened or written.
int RunConvert(const ConvertConfig& config);

}  // namespace txtenc::cli
