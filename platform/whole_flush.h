#pragma once
// Whether one flush of a whole file system (syncfs) can stand in for flushing each
// file written on it. Internal to platform/.

#include <sys/types.h>

namespace txtenc::platform::detail {

// True for a folder on `device`, whose file system's magic number (statfs) is `type`, when flushing its whole file
// system writes back every dirty file, commits their names and sizes, empties the
// disk's cache and reports any of it that failed: the file system is mounted by the
// ext4, XFS or Btrfs driver (or is tmpfs, which has nothing to write), on a kernel
// that returns those errors (Linux 5.17 and later). Anything else, network and
// user-space file systems and the ext2 driver among them, is flushed file by file.
bool FlushesWhole(dev_t device, long type);

}  // namespace txtenc::platform::detail
