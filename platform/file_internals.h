#pragma once
// What reading files and replacing them share inside platform/: the descriptor
// helpers, a file's identity, the stop check and random bytes. Internal to platform/.

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "platform/files.h"

namespace txtenc::platform::detail {

// openat, waiting while the process (or system) has no descriptor left: under a low
// limit on open files the other files in hand give theirs back as they are renamed, so
// a shortage slows a run down instead of leaving a file alone. Gives up after about
// five seconds, as opening a folder does.
inline int OpenAtWaiting(int dir, const char* name, int flags, mode_t mode = 0) {
  int fd = ::openat(dir, name, flags, mode);
  for (int wait = 0; fd < 0 && (errno == EMFILE || errno == ENFILE) && wait < 1000; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fd = ::openat(dir, name, flags, mode);
  }
  return fd;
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

// Random bytes from the kernel; should none be had, the clock and a counter still
// give bytes that differ from call to call (names made from them are created
// exclusively, so a clash is refused, never overwritten).
inline void RandomBytes(unsigned char* out, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::getrandom(out + got, count - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == count) return;
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t seed =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  seed ^= counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL;
  for (std::size_t i = got; i < count; ++i) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    out[i] = static_cast<unsigned char>(seed);
  }
}

}  // namespace txtenc::platform::detail
