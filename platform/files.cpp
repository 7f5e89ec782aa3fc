#include "platform/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/file_internals.h"
#include "platform/paths.h"

namespace txtenc::platform {

using namespace detail;

namespace {

// Random bytes from the kernel; should none be had, the clock and a counter still
// give bytes that differ from call to call (names made from them are created
// exclusively, so a clash is refused, never overwritten).
void RandomBytes(unsigned char* out, std::size_t count) {
  // Small draws (a temporary's name per file) come from a pool that each thread
  // fills with one call for many names. A forked child starts a new generation: it
  // must never draw what its parent draws from the same pool.
  constexpr std::size_t kPool = 512;
  static std::atomic<unsigned> generation{0};
  static const bool countsForks = [] {
    return ::pthread_atfork(nullptr, nullptr, [] { generation.fetch_add(1); }) == 0;
  }();
  thread_local unsigned char pool[kPool];
  thread_local std::size_t pooled = 0;
  thread_local unsigned filledIn = 0;
  if (countsForks && count <= kPool / 8) {
    if (filledIn != generation.load()) pooled = 0;
    if (pooled < count) {
      filledIn = generation.load();
      const ssize_t n = ::getrandom(pool, kPool, 0);
      pooled = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    if (pooled >= count) {
      pooled -= count;
      std::memcpy(out, pool + pooled, count);  // each byte handed out once
      return;
    }
  }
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

// Files of 4 GiB and more are refused: the detector counts lengths in 32 bits.
constexpr std::int64_t kLargestReadable = 0xFFFFFFFFLL - 1;

bool ReadExactly(int fd, char* out, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::read(fd, out, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;  // the file shrank under us
    out += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads the file open at `fd` (just opened, by whoever looked at it first).
FileRead ReadOpened(int openedFd, const std::atomic<bool>* stop,
                    const BeforeReading& beforeReading = {}) {
  FileRead result;
  if (openedFd < 0) {
    result.status = errno == ENOENT  ? ReadStatus::kMissing
                    : errno == ELOOP ? ReadStatus::kNotRegular
                                     : ReadStatus::kUnreadable;
    return result;
  }
  Fd fd(openedFd);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    result.status = ReadStatus::kUnreadable;
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.status = ReadStatus::kNotRegular;
    return result;
  }
  result.identity = IdentityOf(st);
  result.mode = st.st_mode & 07777;
  result.owner = st.st_uid;
  result.group = st.st_gid;
  if (beforeReading && !beforeReading(st.st_size)) {
    result.status = ReadStatus::kDeclined;
    return result;
  }
  if (st.st_size == 0) {
    result.status = ReadStatus::kEmpty;
    return result;
  }
  if (st.st_size > kLargestReadable) {
    result.status = ReadStatus::kUnreadable;
    return result;
  }
  // Piece by piece: a stop request is seen within one piece, and the buffer's pages
  // are touched only as they are filled.
  constexpr std::size_t kPiece = std::size_t{8} << 20;
  const auto size = static_cast<std::size_t>(st.st_size);
  try {
    result.bytes.reserve(size);
    while (result.bytes.size() < size) {
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
        result.bytes = std::string();
        result.status = ReadStatus::kStopped;
        return result;
      }
      const std::size_t at = result.bytes.size();
      const std::size_t piece = std::min(kPiece, size - at);
      result.bytes.resize(at + piece);
      if (!ReadExactly(fd.get(), result.bytes.data() + at, piece)) {
        result.bytes = std::string();
        result.status = ReadStatus::kUnreadable;
        return result;
      }
    }
  } catch (const std::bad_alloc&) {
    result.bytes = std::string();
    result.status = ReadStatus::kUnreadable;
    return result;
  }
  result.status = ReadStatus::kOk;
  return result;
}

// What looking at a name first says about reading it: nothing yet (kOk), or why not.
ReadStatus BeforeOpening(int statResult, const struct stat& st) {
  if (statResult != 0) {
    return (errno == ENOENT || errno == ENOTDIR) ? ReadStatus::kMissing : ReadStatus::kUnreadable;
  }
  return S_ISREG(st.st_mode) ? ReadStatus::kOk : ReadStatus::kNotRegular;
}

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

}  // namespace

std::string FileAt::Path() const {
  if (folderPath.empty() || folderPath == ".") return name;
  return (folderPath == "/" ? std::string() : folderPath) + "/" + name;
}

std::optional<FileAt> FileAtPath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::string target = path;
  struct stat linkStat {};
  if (::lstat(path.c_str(), &linkStat) == 0) {
    // A link at the name: the file it leads to, in its own folder.
    if (S_ISLNK(linkStat.st_mode)) target = RealPath(path);
  } else if (errno != ENOENT) {
    return std::nullopt;
  }
  if (target.empty()) return std::nullopt;
  const std::size_t slash = target.rfind('/');
  FileAt file;
  file.folderPath = FolderOf(target);
  file.name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (file.name.empty()) return std::nullopt;
  file.folder = OpenFolder::Open(file.folderPath);
  if (!file.folder) return std::nullopt;
  return file;
}

FileRead ReadRegularFile(const std::string& path, const std::atomic<bool>* stop) {
  struct stat st {};
  const ReadStatus before =
      BeforeOpening(path.empty() ? (errno = ENOENT, -1) : ::stat(path.c_str(), &st), st);
  if (before != ReadStatus::kOk) {
    FileRead result;
    result.status = before;
    return result;
  }
  // O_NONBLOCK: should the name be swapped for a FIFO after the check, the open
  // still returns at once, and the fstat in ReadOpened refuses it.
  return ReadOpened(OpenAtWaiting(AT_FDCWD, path.c_str(), kReadFlags), stop);
}

FileRead ReadRegularFile(const FileAt& file, const std::atomic<bool>* stop,
                         const BeforeReading& beforeReading) {
  struct stat st {};
  const int fd = file.folder ? file.folder->fd() : -1;
  const ReadStatus before = BeforeOpening(
      fd < 0 ? (errno = ENOENT, -1) : ::fstatat(fd, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW),
      st);
  if (before != ReadStatus::kOk) {
    FileRead result;
    result.status = before;
    return result;
  }
  return ReadOpened(OpenAtWaiting(fd, file.name.c_str(), kReadFlags | O_NOFOLLOW), stop,
                    beforeReading);
}

std::size_t OpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(limit.rlim_cur);
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool IsReadOnly(const FileAt& file) {
  struct stat st {};
  if (!file.folder ||
      ::fstatat(file.folder->fd(), file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  if ((st.st_mode & 0222) == 0) return true;
  return ::geteuid() != 0 && ::faccessat(file.folder->fd(), file.name.c_str(), W_OK, 0) != 0;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool RestrictToOwner(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) == 0) return true;
  return ::chmod(path.c_str(), st.st_mode & 07700) == 0;
}

std::string RandomHex(std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::vector<unsigned char> raw(count);
  RandomBytes(raw.data(), raw.size());
  std::string hex;
  for (unsigned char c : raw) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

bool MakeFolders(const std::string& path, std::uint32_t mode) {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  if (errno != ENOENT) return false;
  const std::size_t slash = path.find_last_not_of('/');
  const std::string trimmed = slash == std::string::npos ? path : path.substr(0, slash + 1);
  const std::string parent = FolderOf(trimmed);
  if (parent != trimmed && !MakeFolders(parent, mode)) return false;
  return ::mkdir(trimmed.c_str(), static_cast<mode_t>(mode)) == 0 || errno == EEXIST;
}

namespace {

// Whether the file just opened at `openedFd` is `expected` and holds exactly `bytes`.
bool OpenedHoldsExactly(int openedFd, std::string_view bytes, const FileIdentity& expected) {
  Fd fd(openedFd);
  if (expected.size < 0 || static_cast<std::uint64_t>(expected.size) != bytes.size()) {
    return false;
  }
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      IdentityOf(st) != expected) {
    return false;
  }
  char piece[65536];
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t want = std::min(sizeof piece, bytes.size() - at);
    if (!ReadExactly(fd.get(), piece, want)) return false;
    if (std::string_view(piece, want) != bytes.substr(at, want)) return false;
    at += want;
  }
  // Nothing appended meanwhile, and still the same file when the reading ended.
  return ::fstat(fd.get(), &st) == 0 && IdentityOf(st) == expected;
}

}  // namespace

bool FileHoldsExactly(const std::string& path, std::string_view bytes,
                      const FileIdentity& expected) {
  if (expected.size < 0 || static_cast<std::uint64_t>(expected.size) != bytes.size()) return false;
  return OpenedHoldsExactly(::open(path.c_str(), kReadFlags), bytes, expected);
}

bool FileHoldsExactly(const FileAt& file, std::string_view bytes, const FileIdentity& expected) {
  if (!file.folder || expected.size < 0 ||
      static_cast<std::uint64_t>(expected.size) != bytes.size()) {
    return false;
  }
  return OpenedHoldsExactly(
      OpenAtWaiting(file.folder->fd(), file.name.c_str(), kReadFlags | O_NOFOLLOW), bytes,
      expected);
}
}  // namespace txtenc::platform
