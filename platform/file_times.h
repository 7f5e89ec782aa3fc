#pragma once
// Setting a file's modification time, for a run asked to keep each file's date.

#include <cstdint>
#include <string>

namespace txtenc::platform {

// Gives the file at `path` (a link's target) the modification time `seconds` and
// `nanoseconds` since the epoch, leaving its access time as it is. False when the
// time cannot be set.
bool SetModificationTime(const std::string& path, std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace txtenc::platform
