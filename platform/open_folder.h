#pragma once
// Folders held open, and folders reached from them one name at a time without
// following any link: the way a run and an undo find the files they write, so that a
// folder swapped for a link while they work can never lead them out of the tree.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace txtenc::platform {

// What identifies a folder for as long as it exists, wherever it is moved.
struct FolderId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FolderId&, const FolderId&) = default;
};

// Why a folder could not be opened.
enum class FolderError {
  kNone,
  kChanged,     // a link, or no folder, where a folder was; or another folder than expected
  kMissing,     // nothing by that name
  kTooLong,     // a name or path longer than the system takes
  kNoDescriptors,  // the process (or system) has no descriptor left for now
  kUnreadable,  // anything else (permissions, no descriptors left, ...)
};

// An open folder: its descriptor, closed with the object, and its identity.
class OpenFolder {
 public:
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  // The folder at `path` as the user named it: links on the way are followed, which
  // is the user's choice. Null with `error` set when it is no folder or cannot be opened.
  static std::shared_ptr<OpenFolder> Open(const std::string& path, FolderError* error = nullptr);
  // The folder at a whole path, every component opened as a folder and never through
  // a link (a link anywhere on the way is kChanged).
  static std::shared_ptr<OpenFolder> OpenWhole(const std::string& path,
                                               FolderError* error = nullptr);

  // The folder `relative` (bare names joined by "/"; empty for this folder itself)
  // below this one, each name opened relative to the one before and never through a
  // link. With `expected`, the folder reached must be that one (else kChanged).
  std::shared_ptr<OpenFolder> OpenBelow(std::string_view relative,
                                        const FolderId* expected = nullptr,
                                        FolderError* error = nullptr) const;

  int fd() const { return fd_; }
  const FolderId& id() const { return id_; }
  // The identity of the file system it is on, as the system gives it (for most
  // disk file systems taken from the file system itself, so it stays the same when
  // the disk comes back under another device number); 0 when there is none.
  std::uint64_t fileSystem() const { return fileSystem_; }
  // Whether this is the folder `id` on the file system `fileSystem` (0: unknown),
  // perhaps under another device number since.
  bool Is(const FolderId& id, std::uint64_t fileSystem) const;
  // Flushes the folder's entries (the renames in it) to disk.
  bool Flush() const;
  // Whether FlushFileSystem can stand in for flushing each file written on this
  // folder's file system: true where flushing the whole file system is known to put
  // every file's data and names on disk and to report what it could not write (the
  // ext4, XFS and Btrfs drivers, and tmpfs, on Linux 5.17 or later). Elsewhere
  // (network and user-space file systems among them) each file is flushed itself.
  // Looked up when asked, not for every folder a search opens.
  bool FlushesWhole() const;
  // Flushes everything written on the folder's file system, this process's or not:
  // data, names and the file system's own journal.
  bool FlushFileSystem() const;

 private:
  OpenFolder(int fd, FolderId id, std::uint64_t fileSystem, long fileSystemType)
      : fd_(fd), id_(id), fileSystem_(fileSystem), fileSystemType_(fileSystemType) {}
  static std::shared_ptr<OpenFolder> Adopt(int fd, FolderError* error);
  int fd_;
  FolderId id_;
  std::uint64_t fileSystem_;
  long fileSystemType_;  // the file system's magic number, as statfs gives it; 0 unknown
};

// Test seam: called before each FlushFileSystem; returning false makes that flush
// fail, as a write the system could not finish would.
void SetFileSystemFlushHookForTesting(std::function<bool()> hook);

// What a name in an open folder is, the name itself looked at (a link is not followed).
enum class NameKind { kMissing, kFile, kFolder, kLink, kOther, kUnreadable };
NameKind KindOfName(const OpenFolder& folder, const std::string& name);

}  // namespace txtenc::platform
