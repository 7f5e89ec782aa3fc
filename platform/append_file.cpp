/*
 * Keeps a file that only grows at its end and can read back exact byte ranges. Open takes the
 * file's current size as the end. Append writes at that end and moves it only once every byte is
 * written. Flush makes lasting what Append wrote.
 */
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/file_internals.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace txtenc::platform {

std::unique_ptr<AppendFile> AppendFile::Open(const std::string& path) {
  // Opened in the middle of a run, when the files in hand may hold every descriptor
  // the limit allows: the open waits for one of them to be given back.
  bool created = false;
  int fd = detail::OpenAtWaiting(AT_FDCWD, path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    // O_EXCL makes the create fail, not take over, when another process makes the file after the
    // first open.
    fd = detail::OpenAtWaiting(AT_FDCWD, path.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    created = fd >= 0;
  }
  if (fd < 0) return nullptr;
  struct stat st {};
  // Only a newly created file needs its folder flushed, so that its name survives a crash.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (created && !FlushFolder(FolderOf(path)))) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<AppendFile>(new AppendFile(fd, static_cast<std::int64_t>(st.st_size)));
}

AppendFile::~AppendFile() { ::close(fd_); }

bool AppendFile::Append(std::string_view bytes) {
  std::int64_t at = end_;
  while (!bytes.empty()) {
    // Each partial write continues from where it stopped: with end 100 and 50 bytes, a write of 20
    // goes on at 120.
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the end stays: the next write goes over this one
    bytes.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
  end_ = at;
  return true;
}

bool AppendFile::Flush() { return ::fdatasync(fd_) == 0; }

std::optional<std::string> ReadFileRange(const std::string& path, std::int64_t offset,
                                         std::size_t length) {
  if (offset < 0) return std::nullopt;
  // O_NONBLOCK keeps an open of a FIFO from waiting for a writer; the file is checked to be
  // regular before any read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> bytes;
  // With size 100, offset 90 and length 20, 110 exceeds 100, so nothing is returned.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) >= static_cast<std::uint64_t>(offset) + length) {
    // A length too large to allocate gives nothing rather than throwing.
    try {
      std::string read(length, '\0');
      std::size_t done = 0;
      while (done < length) {
        const ssize_t n = ::pread(fd, read.data() + done, length - done,
                                  static_cast<off_t>(static_cast<std::uint64_t>(offset) + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      // A file that shrinks during the read stops short and gives nothing.
      if (done == length) bytes = std::move(read);
    } catch (const std::bad_alloc&) {
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace txtenc::platform
