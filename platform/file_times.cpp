/*
 * Reads a path's modification time with stat and sets it with utimensat or futimens, always
 * leaving the access time alone. ModificationOnly builds the two-entry timespec array these calls
 * take: access first, modification second.
 */
#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/open_folder.h"

namespace txtenc::platform {

std::optional<FileTime> ModificationTime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                  static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

namespace {

// The access time left as it is, the modification time set.
struct ModificationOnly {
  explicit ModificationOnly(const FileTime& time) {
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time untouched; tv_sec is ignored then.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(time.seconds);
    times[1].tv_nsec = static_cast<long>(time.nanoseconds);
  }
  struct timespec times[2];
};

}  // namespace

bool SetModificationTime(const std::string& path, const FileTime& time) {
  const ModificationOnly set(time);
  return ::utimensat(AT_FDCWD, path.c_str(), set.times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SetModificationTimeAt(const OpenFolder& folder, const std::string& name,
                           const FileTime& time) {
  const ModificationOnly set(time);
  return ::utimensat(folder.fd(), name.c_str(), set.times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SetModificationTime(const OpenFolder& folder, const FileTime& time) {
  const ModificationOnly set(time);
  // futimens works on the descriptor, so the folder opened earlier is the one changed even if its
  // path now names something else.
  return ::futimens(folder.fd(), set.times) == 0;
}

}  // namespace txtenc::platform
