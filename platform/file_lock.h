#pragma once
// An exclusive advisory lock on a file, held for as long as the object lives. The
// kernel lets go of it when the process ends in any way (a crash, SIGKILL), so a
// lock that can be taken tells that its last holder is gone.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace txtenc::platform {

class FileLock {
 public:
  // Opens (creating it with mode 0600 if need be) and locks the file without
  // waiting; null when it cannot be made or somebody else holds the lock. Two locks
  // on one file conflict even inside one process. The lock is on the file that is
  // at `path` once it is taken: one removed by its holder in between is not taken.
  // `error`, when given, receives why not: EWOULDBLOCK when somebody holds it, else
  // the errno of what failed (EMFILE when no descriptor is left).
  static std::unique_ptr<FileLock> TryAcquire(const std::string& path, int* error = nullptr);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  const std::string& path() const { return path_; }
  // Removes the lock file while the lock is still held, so that nobody takes a lock
  // on the file once it is gone.
  void RemoveWhileHeld();

 private:
  FileLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

enum class LockProbe {
  kFree,     // the file is there and nobody holds its lock
  kHeld,     // somebody holds it, or the probe itself failed (no descriptor, no lock
             // service, no permission): a failed probe never reads as a holder gone
  kMissing,  // no file by that name
};

// Looks at the lock on `path` without taking it.
[[nodiscard]] LockProbe ProbeLock(const std::string& path);

// Whether a process with this id exists (one that cannot be signalled by us counts).
[[nodiscard]] bool ProcessExists(pid_t pid);

// How many more descriptors this process may open now (its limit less those open);
// 0 when that cannot be told.
[[nodiscard]] std::size_t FreeDescriptors();

}  // namespace txtenc::platform
