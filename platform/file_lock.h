#pragma once
// An exclusive advisory lock on a file, held for as long as the object lives. The
// kernel lets go of it when the process ends in any way (a crash, SIGKILL), so a
// lock that can be taken tells that its last holder is gone.

#include <memory>
#include <string>

namespace txtenc::platform {

class FileLock {
 public:
  // Opens (creating it with mode 0600 if need be) and locks the file without
  // waiting; null when it cannot be made or somebody else holds the lock. Two locks
  // on one file conflict even inside one process.
  static std::unique_ptr<FileLock> TryAcquire(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  const std::string& path() const { return path_; }

 private:
  FileLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

// Whether a lock on `path` is held by somebody (false when nothing is there).
[[nodiscard]] bool IsLockHeld(const std::string& path);

}  // namespace txtenc::platform
