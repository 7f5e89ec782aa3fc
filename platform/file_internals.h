#pragma once
// What reading files and replacing them share inside platform/: the descriptor
// helpers, a file's identity and the stop check. Internal to platform/.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/brief_wait.h"
#include "platform/files.h"

namespace txtenc::platform::detail {

// openat, waiting while the process (or system) has no descriptor left: under a low
// limit on open files the other files in hand give theirs back as they are renamed, so
// a shortage slows a run down instead of leaving a file alone. Gives up after about
// five seconds, as opening a folder does.
inline int OpenAtWaiting(int dir, const char* name, int flags, mode_t mode = 0) {
  return RetryWhileShort([&] { return ::openat(dir, name, flags, mode); },
                         [](int fd) { return fd < 0 && (errno == EMFILE || errno == ENFILE); });
}

inline FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.mtimeSeconds = st.st_mtim.tv_sec;
  id.mtimeNanoseconds = st.st_mtim.tv_nsec;
  return id;
}

// Closes a descriptor on every path out of a scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and says whether the close succeeded (a failed close can mean lost data).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

inline bool Stopped(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed);
}

}  // namespace txtenc::platform::detail
