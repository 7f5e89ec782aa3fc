#include "platform/file_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace txtenc::platform {
namespace {

int FlockRetrying(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

std::unique_ptr<FileLock> FileLock::TryAcquire(const std::string& path, int* error) {
  auto fail = [&](int fd) -> std::unique_ptr<FileLock> {
    if (error != nullptr) *error = errno;
    if (fd >= 0) ::close(fd);
    return nullptr;
  };
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(fd);
  // flock belongs to the open file description: a second open of the same file,
  // even in this process, cannot take it.
  if (FlockRetrying(fd, LOCK_EX | LOCK_NB) != 0) return fail(fd);
  // A holder that removed the file before letting go (RemoveWhileHeld) leaves a lock
  // nobody else will ever look at: only the file still at `path` counts.
  struct stat held {
  }, named{};
  if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino) {
    errno = EWOULDBLOCK;  // it was held, and let go of as it went
    return fail(fd);
  }
  return std::unique_ptr<FileLock>(new FileLock(path, fd));
}

FileLock::~FileLock() { ::close(fd_); }

void FileLock::RemoveWhileHeld() { ::unlink(path_.c_str()); }

LockProbe ProbeLock(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? LockProbe::kMissing : LockProbe::kHeld;
  const bool free = FlockRetrying(fd, LOCK_SH | LOCK_NB) == 0;
  ::close(fd);
  return free ? LockProbe::kFree : LockProbe::kHeld;
}

std::size_t FreeDescriptors() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  std::size_t open = 0;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return 0;
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] != '.') ++open;
  }
  ::closedir(fds);
  --open;  // the listing's own
  const auto max = static_cast<std::size_t>(limit.rlim_cur);
  return max > open ? max - open : 0;
}

bool ProcessExists(pid_t pid) {
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace txtenc::platform
