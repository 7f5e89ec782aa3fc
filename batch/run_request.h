#pragma once
// What a run is asked to do, fixed when it starts: the folder and the target.

#include <string>

namespace txtenc {

enum class Target { kUtf8, kGbk };

// The target's name as the log entries and the journal show it.
inline const char* TargetName(Target target) { return target == Target::kUtf8 ? "UTF-8" : "GBK"; }

struct RunRequest {
  // The folder as the user gave it; the empty text names no folder (never the root).
  std::string folder;
  Target target = Target::kUtf8;
};

}  // namespace txtenc
