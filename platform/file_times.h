#pragma once
// A file's or folder's time of last modification, read and set again: undo gives a
// file, and the folders a run changed, the times they had before the run.

#include <cstdint>
#include <optional>
#include <string>

namespace txtenc::platform {

struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

// The modification time of what `path` names (links followed); nothing when it cannot
// be looked at.
[[nodiscard]] std::optional<FileTime> ModificationTime(const std::string& path);

// Sets the modification time of what `path` names (a link itself is never changed),
// leaving its access time as it is; true when done.
bool SetModificationTime(const std::string& path, const FileTime& time);

class OpenFolder;
// The same for the entry `name` of an open folder (a link itself is never changed),
// and for the open folder itself: a folder swapped for a link since it was opened
// cannot lead either outside.
bool SetModificationTimeAt(const OpenFolder& folder, const std::string& name,
                           const FileTime& time);
bool SetModificationTime(const OpenFolder& folder, const FileTime& time);

}  // namespace txtenc::platform
