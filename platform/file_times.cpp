#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace txtenc::platform {

bool SetModificationTime(const std::string& path, std::int64_t seconds, std::int64_t nanoseconds) {
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(nanoseconds);
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace txtenc::platform
