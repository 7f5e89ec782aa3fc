/*
 * Looks paths up with stat or lstat, turns the result into a PathStatus, and judges whether a file
 * may be written. FromStat serves both lookups: on failure it keeps only errno, leaving the kind
 * kMissing.
 */
#include "platform/file_status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
  // An empty path is reported as missing without calling stat.
  if (path.empty()) return PathStatus{.error = ENOENT};
  const int rc = ::stat(path.c_str(), &st);
  return FromStat(rc, st);
}

PathStatus LinkStatusOf(const std::string& path) {
  struct stat st {};
  if (path.empty()) return PathStatus{.error = ENOENT};
  const int rc = ::lstat(path.c_str(), &st);
  return FromStat(rc, st);
}

}  // namespace txtenc::platform

namespace txtenc::platform {

bool IsReadOnly(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  // No write bit for anyone counts as read-only even for root; otherwise root never is, and anyone
  // else is when access denies writing.
  if ((st.st_mode & 0222) == 0) return true;
  return ::geteuid() != 0 && ::access(path.c_str(), W_OK) != 0;
}

}  // namespace txtenc::platform
