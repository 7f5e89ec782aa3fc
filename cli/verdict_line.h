#pragma once
// txtenc detect --verdict: for one file, the detected name, the detector's own
// verdict, and what a run to each target would do with it.

#include <optional>
#include <string>

#include "batch/file_outcome.h"

namespace txtenc::cli {

// What a run to one target would do with a file.
struct RunVerdict {
  std::string outcome;     // "convert", "already" or "left_alone"
  std::string source;      // the encoding it would convert from (for "convert")
  Reason reason = Reason::kNone;  // for "left_alone": why
  std::string named;              // for Reason::kOtherEncoding: the encoding named
};

struct FileVerdict {
  // The detector's name before the UTF-8-versus-GBK settling; empty when it named
  // none, or a mark decided.
  std::string detector;
  RunVerdict toUtf8;
  RunVerdict toGbk;
};

// The verdicts for the file at `path`; nothing when it cannot be read.
std::optional<FileVerdict> VerdictOf(const std::string& path, bool fromDetected);

// "NAME<TAB>VERDICT<TAB>UTF-8: WHAT<TAB>GBK: WHAT" for the file at `path`, where
// VERDICT is the detector's verdict ("-" for none) and WHAT is "convert from
// SOURCE", "already" or "left alone (REASON)". Empty when the file cannot be read.
std::string VerdictLine(const std::string& path, const std::string& detectedName,
                        bool fromDetected);

}  // namespace txtenc::cli
