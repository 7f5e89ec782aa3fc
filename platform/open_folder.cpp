#include "platform/open_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/whole_flush.h"

namespace txtenc::platform {
namespace {

FolderError ErrorOf(int error) {
  switch (error) {
    case ELOOP:    // the name is a link now
    case ENOTDIR:  // the name is something else now
      return FolderError::kChanged;
    case ENOENT:
      return FolderError::kMissing;
    case ENAMETOOLONG:
      return FolderError::kTooLong;
    case EMFILE:
    case ENFILE:
      return FolderError::kNoDescriptors;
    default:
      return FolderError::kUnreadable;
  }
}

void Set(FolderError* error, FolderError value) {
  if (error != nullptr) *error = value;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<OpenFolder> OpenFolder::Adopt(int fd, FolderError* error) {
  if (fd < 0) {
    Set(error, ErrorOf(errno));
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    ::close(fd);
    Set(error, FolderError::kUnreadable);
    return nullptr;
  }
  Set(error, FolderError::kNone);
  struct statfs fs {};
  std::uint64_t fileSystem = 0;
  long fileSystemType = 0;
  if (::fstatfs(fd, &fs) == 0) {
    fileSystemType = static_cast<long>(fs.f_type);
    int parts[2];
    static_assert(sizeof parts == sizeof fs.f_fsid);
    std::memcpy(parts, &fs.f_fsid, sizeof parts);
    fileSystem = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(parts[0])) << 32) |
                 static_cast<std::uint32_t>(parts[1]);
  }
  return std::shared_ptr<OpenFolder>(
      new OpenFolder(fd, FolderId{st.st_dev, st.st_ino}, fileSystem, fileSystemType));
}

bool OpenFolder::Is(const FolderId& id, std::uint64_t fileSystem) const {
  if (id_.inode != id.inode) return false;
  // The device number of a disk may change from one boot to the next; the file
  // system's own identity does not.
  return id_.device == id.device || (fileSystem != 0 && fileSystem == fileSystem_);
}

std::shared_ptr<OpenFolder> OpenFolder::Open(const std::string& path, FolderError* error) {
  if (path.empty()) {
    Set(error, FolderError::kMissing);
    return nullptr;
  }
  return Adopt(::open(path.c_str(), kFolderFlags), error);
}

std::shared_ptr<OpenFolder> OpenFolder::OpenWhole(const std::string& path, FolderError* error) {
  if (path.empty() || path[0] != '/') {
    Set(error, FolderError::kMissing);
    return nullptr;
  }
  const std::shared_ptr<OpenFolder> root = Adopt(::open("/", kFolderFlags), error);
  if (!root) return nullptr;
  const std::size_t start = path.find_first_not_of('/');
  return root->OpenBelow(start == std::string::npos ? std::string_view() : path.substr(start),
                         nullptr, error);
}

std::shared_ptr<OpenFolder> OpenFolder::OpenBelow(std::string_view relative,
                                                  const FolderId* expected,
                                                  FolderError* error) const {
  // One step at a time, each name relative to the folder before it: the parent's
  // descriptor is closed once the child is open, so a chain of any depth holds two.
  // The first name is opened from this folder itself, so that no copy of it is made.
  int at = fd_;
  std::string name;
  std::size_t from = 0;
  while (at >= 0 && from < relative.size()) {
    std::size_t slash = relative.find('/', from);
    if (slash == std::string_view::npos) slash = relative.size();
    name.assign(relative.substr(from, slash - from));
    from = slash + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {  // never up: every chain stays below where it started
      if (at != fd_) ::close(at);
      Set(error, FolderError::kChanged);
      return nullptr;
    }
    const int next = ::openat(at, name.c_str(), kFolderFlags | O_NOFOLLOW);
    const int saved = errno;
    if (at != fd_) ::close(at);
    at = next;
    errno = saved;
  }
  if (at == fd_) at = ::openat(fd_, ".", kFolderFlags);  // this folder itself, once more
  std::shared_ptr<OpenFolder> folder = Adopt(at, error);
  if (folder && expected != nullptr && folder->id() != *expected) {
    Set(error, FolderError::kChanged);
    return nullptr;
  }
  return folder;
}

bool OpenFolder::Flush() const { return ::fsync(fd_) == 0; }

namespace {
std::mutex g_flushHookMutex;
std::function<bool()> g_flushHook;
}  // namespace

bool OpenFolder::FlushesWhole() const {
  return fileSystemType_ != 0 &&
         detail::FlushesWhole(static_cast<dev_t>(id_.device), fileSystemType_);
}

bool OpenFolder::FlushFileSystem() const {
  {
    std::lock_guard<std::mutex> lock(g_flushHookMutex);
    if (g_flushHook && !g_flushHook()) return false;
  }
  return ::syncfs(fd_) == 0;
}

void SetFileSystemFlushHookForTesting(std::function<bool()> hook) {
  std::lock_guard<std::mutex> lock(g_flushHookMutex);
  g_flushHook = std::move(hook);
}

NameKind KindOfName(const OpenFolder& folder, const std::string& name) {
  struct stat st {};
  if (name.empty() || name.find('/') != std::string::npos) return NameKind::kMissing;
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? NameKind::kMissing : NameKind::kUnreadable;
  }
  if (S_ISREG(st.st_mode)) return NameKind::kFile;
  if (S_ISDIR(st.st_mode)) return NameKind::kFolder;
  if (S_ISLNK(st.st_mode)) return NameKind::kLink;
  return NameKind::kOther;
}

}  // namespace txtenc::platform
