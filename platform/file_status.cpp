#include "platform/file_status.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace txtenc::platform {
namespace {

PathStatus FromStat(int rc, const struct stat& st) {
  PathStatus status;
  if (rc != 0) {
    status.error = errno;
    return status;
  }
  status.device = st.st_dev;
  status.inode = st.st_ino;
  status.size = st.st_size;
  status.modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  status.changed = {st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  if (S_ISREG(st.st_mode)) {
    status.kind = PathKind::kFile;
  } else if (S_ISDIR(st.st_mode)) {
    status.kind = PathKind::kFolder;
  } else if (S_ISLNK(st.st_mode)) {
    status.kind = PathKind::kLink;
  } else {
    status.kind = PathKind::kOther;
  }
  return status;
}

}  // namespace

PathStatus StatusOf(const std::string& path) {
  struct stat st {};
  if (path.empty()) {
    PathStatus none;
    none.error = ENOENT;
    return none;
  }
  const int rc = ::stat(path.c_str(), &st);
  return FromStat(rc, st);
}

PathStatus LinkStatusOf(const std::string& path) {
  struct stat st {};
  if (path.empty()) {
    PathStatus none;
    none.error = ENOENT;
    return none;
  }
  const int rc = ::lstat(path.c_str(), &st);
  return FromStat(rc, st);
}

std::optional<PathStatus> SettledStatusOf(const std::string& path) {
  const PathStatus first = StatusOf(path);
  if (first.kind == PathKind::kMissing) return std::nullopt;
  const auto key = [](const FileTime& t) { return std::pair(t.seconds, t.nanoseconds); };
  // The coarse clock is the one change times are taken from: once it is past the
  // file's change time, so is every later change's.
  constexpr int kMostWaits = 50;  // of a millisecond each: several ticks
  for (int waited = 0;; ++waited) {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return std::nullopt;
    if (key(FileTime{now.tv_sec, now.tv_nsec}) > key(first.changed)) break;
    if (waited == kMostWaits) return std::nullopt;
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  const PathStatus again = StatusOf(path);
  if (!(again == first)) return std::nullopt;
  return again;
}

}  // namespace txtenc::platform

namespace txtenc::platform {

bool IsReadOnly(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  if ((st.st_mode & 0222) == 0) return true;
  return ::geteuid() != 0 && ::access(path.c_str(), W_OK) != 0;
}

}  // namespace txtenc::platform
