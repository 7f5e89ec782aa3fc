#pragma once
// A run's log entry taken apart into what a script wants to know: how the file came
// out, the encodings the entry names, the reason it gives (with a stable English key
// beside the Chinese text) and the path. The entry is the one source of truth, so
// the text log and the JSON of a run can never tell different stories.

#include <string>
#include <string_view>

namespace txtenc::cli {

enum class EntryOutcome {
  kNotAFile,   // not a file's entry (修改完毕 and the like)
  kConverted,  // 已修改编码【X >> Y】：PATH
  kAlready,    // 无需修改编码【X = Y】：PATH
  kLeftAlone,  // 未修改编码【X >> Y】（REASON）：PATH or 未修改编码【REASON】：PATH
};

struct LogEntry {
  EntryOutcome outcome = EntryOutcome::kNotAFile;
  std::string detected;    // X, or empty when the entry names no encoding
  std::string target;      // Y, or empty
  std::string reasonText;  // the Chinese reason, without brackets; empty for none
  std::string reasonKey;   // its stable English key ("read_only", ...); empty for none
  std::string path;        // the path's bytes, exactly as in the entry
};

LogEntry ParseLogEntry(std::string_view entry);

// The English key of a reason as entries give it ("文件只读" gives "read_only";
// "可能是BIG5编码" gives "other_encoding"); "unknown_reason" for a text not known.
std::string ReasonKey(std::string_view reasonText);

// "converted", "already", "left_alone".
const char* OutcomeKey(EntryOutcome outcome);

}  // namespace txtenc::cli
