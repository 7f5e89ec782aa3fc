#pragma once
// txtenc convert: the same run as the window's, with standard output as its log.

#include <cstddef>
#include <string>
#include <vector>

#include "discovery/name_filter.h"

namespace txtenc::cli {

struct ConvertConfig {
  // The FILE and FOLDER arguments, each existing, converted in turn.
  std::vector<std::string> arguments;
  NameFilter names;  // which names the FOLDER arguments list
  // Each replaced file keeps its modification time.
  bool keepDate = false;
  // Standard output gets JSON Lines (json_lines.h) instead of the log.
  bool json = false;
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
  // Also convert files the detector names as another encoding, from that encoding.
  bool fromDetected = false;
};

// How a run ended, for the exit status.
struct ConvertOutcome {
  // 0: every file was converted or already in the target; 1: some file was left
  // alone (a "未修改编码" entry), standard output failed, or the journal could not
  // be opened (nothing was started; its one-line reason is on standard error).
  int exitCode = 0;
  // The stop signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) that ended the run, or 0.
  // The caller ends the process by that same signal.
  int signal = 0;
};

// Runs the batch. A stop signal ends it like the window's stop button: the file in
// hand is finished or left as it was and nothing more is printed. A failed write to
// standard output ends it the same way, with a message on standard error (none for
// a closed pipe).
ConvertOutcome RunConvert(const ConvertConfig& config);

}  // namespace txtenc::cli
