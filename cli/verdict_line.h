#pragma once
// txtenc detect --verdict: for one file, the detected name, the detector's own
// verdict, and what a run to each target would do with it.

#include <string>

namespace txtenc::cli {

// "NAME<TAB>VERDICT<TAB>UTF-8: WHAT<TAB>GBK: WHAT" for the file at `path`, where
// VERDICT is the detector's name before the UTF-8-versus-GBK settling ("-" when it
// named none, or a mark decided) and WHAT is "convert from SOURCE", "already" or
// "left alone (REASON)" with REASON as a run's log entry gives it. Empty when the
// file cannot be read.
std::string VerdictLine(const std::string& path, const std::string& detectedName,
                        bool fromDetected);

}  // namespace txtenc::cli
