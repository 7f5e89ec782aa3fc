#pragma once
// The commands' results as JSON Lines (--json): one object per file on standard
// output, then one summary object, for scripts that would otherwise parse the log.
// Every object is one line of UTF-8 text whatever the bytes of the paths: a path
// that is valid UTF-8 is given as it is; any other path is null, with its bytes
// percent-encoded in "path_bytes" (bytes outside printable ASCII, and "%", as %HH:
// Python's urllib.parse.unquote_to_bytes gives them back) and the name as a terminal
// or the window shows it in "path_shown".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "batch/run_window.h"
#include "cli/verdict_line.h"

namespace txtenc::cli {

// `text` (UTF-8) as a JSON string, quotes included.
std::string JsonString(std::string_view text);

// A JSON object built one member at a time, in order.
class JsonObject {
 public:
  JsonObject& Text(std::string_view key, std::string_view value);
  // The member is null when `value` is empty.
  JsonObject& TextOrNull(std::string_view key, std::string_view value);
  JsonObject& Number(std::string_view key, std::int64_t value);
  // The member is null when `value` is negative (unknown).
  JsonObject& Count(std::string_view key, std::int64_t value);
  JsonObject& Bool(std::string_view key, bool value);
  // "path", and for bytes that are not UTF-8 "path_bytes" and "path_shown" (or
  // another `key` and its "_bytes" and "_shown").
  JsonObject& Path(std::string_view bytes, std::string_view key = "path");
  JsonObject& Object(std::string_view key, const JsonObject& value);
  // "{...}" and a line break.
  std::string Line() const;

 private:
  JsonObject& Raw(std::string_view key, std::string_view json);
  std::string members_;
};

// The line for one outcome of a convert run, with the file's sizes before and after
// (null where unknown); `runTarget` ("UTF-8" or "GBK") stands for the target an
// outcome does not name.
std::string ConvertOutcomeJson(const FileOutcome& outcome, const FileFacts& facts,
                               std::string_view runTarget);

// The line for one file that detect read: its detected name, the detector's own
// verdict (null for none), its size, and with `verdict` what a run to each target
// would do ("to_utf8", "to_gbk": outcome, source, reason, reason_text).
std::string DetectedJson(std::string_view path, std::string_view detected,
                         std::string_view detector, std::int64_t bytes, const FileVerdict* verdict);

// The line for a file that detect could not read: outcome "unreadable" with the
// reason's key and text ("no such file", ...).
std::string UnreadableJson(std::string_view path, std::string_view reasonText);

// One run the journal keeps, for runs: its number, start (local time as text, and
// milliseconds since the epoch), folder, target, files changed, how it ended
// ("finished", "stopped", "died"), whether it was undone, and the face that made it.
struct RunFacts {
  std::int64_t run = 0;
  std::string started;
  std::int64_t startedMs = 0;
  std::string folder;
  std::string target;
  std::int64_t filesChanged = 0;
  std::string outcome;
  bool undone = false;
  std::int64_t filesLeft = 0;        // files a partly undone run has still to put back
  std::int64_t originalsDroppedMs = 0;  // when its originals were dropped; 0 while kept
  std::string face;
};
std::string RunJson(const RunFacts& run);

// One file undo went through: "restored", "already_original" (it held its
// original bytes already) or "left_alone", with the English reason for the last
// two as text and as a key ("changed_since").
std::string UndoneFileJson(std::string_view path, bool restored, bool putBack,
                           std::string_view reasonText);

// The words of `text` joined by "_": the key of an English reason.
std::string KeyOf(std::string_view text);

}  // namespace txtenc::cli
