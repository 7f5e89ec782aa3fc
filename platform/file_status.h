#pragma once
// What a path names, asked of the file system without opening it.

#include <cstdint>
#include <string>

namespace txtenc::platform {

enum class PathKind {
  kMissing,  // nothing by that name, or it cannot be looked at
  kFile,     // a regular file
  kFolder,   // a folder
  kOther,    // FIFO, socket or device
  kLink,     // a symbolic link (only when links are not followed)
};

struct PathStatus {
  PathKind kind = PathKind::kMissing;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;  // in bytes, for a file
  int error = 0;          // errno of a failed look (kMissing), 0 otherwise
};

// Follows links: a link reports what it leads to, a dangling link kMissing.
[[nodiscard]] PathStatus StatusOf(const std::string& path);
// Does not follow a link at the end of the path: a link reports kLink.
[[nodiscard]] PathStatus LinkStatusOf(const std::string& path);

inline bool IsFolder(const std::string& path) { return StatusOf(path).kind == PathKind::kFolder; }
inline bool IsLink(const std::string& path) { return LinkStatusOf(path).kind == PathKind::kLink; }

}  // namespace txtenc::platform

namespace txtenc::platform {

// The file (links followed) is marked read-only: no write bit in its mode, or, for
// anyone but root, no permission to write it. A run respects the mark and does not
// replace such a file, though replacing needs only the folder's permission.
[[nodiscard]] bool IsReadOnly(const std::string& path);

}  // namespace txtenc::platform
