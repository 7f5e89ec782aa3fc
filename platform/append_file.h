#pragma once
// A file that grows only at its end, flushed in steps: what a flush has covered stays,
// whatever happens to the process or the machine afterwards. A write that fails
// leaves the end where it was, so the next write goes over whatever part of it
// reached the file.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace txtenc::platform {

class AppendFile {
 public:
  // Opens the file at `path` for writing at its end, creating it (mode 0600) when it
  // is not there; a new file's name is flushed to disk with its folder. Null when
  // it cannot be opened or is not a regular file.
  static std::unique_ptr<AppendFile> Open(const std::string& path);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Where the next write goes: the bytes written so far.
  [[nodiscard]] std::int64_t End() const { return end_; }
  // Writes `bytes` at the end. False when not all of them could be written.
  [[nodiscard]] bool Append(std::string_view bytes);
  // Puts everything written so far on disk. False on failure.
  [[nodiscard]] bool Flush();

 private:
  AppendFile(int fd, std::int64_t end) : fd_(fd), end_(end) {}
  int fd_;
  std::int64_t end_;
};

// The `length` bytes at `offset` of the regular file at `path`; nothing when the
// file cannot be read or holds fewer.
[[nodiscard]] std::optional<std::string> ReadFileRange(const std::string& path, std::int64_t offset,
                                                       std::size_t length);

}  // namespace txtenc::platform
