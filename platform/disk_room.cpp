#include "platform/disk_room.h"

#include <fcntl.h>
#include <unistd.h>

namespace txtenc::platform {

bool ReserveFile(const std::string& path, std::int64_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // Allocated, not merely a size: a sparse file would free nothing when removed.
  const bool made = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes)) == 0;
  ::close(fd);
  if (!made) ::unlink(path.c_str());
  return made;
}

}  // namespace txtenc::platform
