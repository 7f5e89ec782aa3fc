#pragma once
// Room set aside on a disk: blocks taken now, so that giving them up later frees
// space for what must still be written when the disk has filled meanwhile.

#include <cstdint>
#include <string>

namespace txtenc::platform {

// Makes the file at `path` (mode 0600, never through a link) with `bytes` bytes
// allocated on its disk. False, with no file left, when they cannot be had.
bool ReserveFile(const std::string& path, std::int64_t bytes);

}  // namespace txtenc::platform
