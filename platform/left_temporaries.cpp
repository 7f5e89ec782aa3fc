#include "platform/left_temporaries.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "platform/brief_wait.h"
#include "platform/dir_search.h"
#include "platform/files.h"

namespace txtenc::platform {

namespace {
constexpr std::string_view kPrefix = ".txtenc-";
}  // namespace

std::string NewTemporaryName() { return std::string(kPrefix) + RandomHex(6); }

bool IsTemporaryName(std::string_view name) {
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  const std::string_view rest = name.substr(kPrefix.size());
  const auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  if (rest.size() == 6) return std::all_of(rest.begin(), rest.end(), alnum);
  if (rest.size() == 12) return std::all_of(rest.begin(), rest.end(), hex);
  return false;
}

bool ShareFolderForTemporaries(int folderFd) {
  const int why =
      RetryWhileShort([folderFd] { return ::flock(folderFd, LOCK_SH | LOCK_NB) == 0 ? 0 : errno; },
                      [](int error) { return error == EWOULDBLOCK || error == EINTR; });
  // Held, or a file system that takes no such lock; only a removal under way that
  // outlasts the wait keeps the temporary from being made.
  return why != EWOULDBLOCK && why != EINTR;
}

std::size_t RemoveLeftTemporaries(const OpenFolder& folder, const std::vector<std::string>& names,
                                  bool* inUse) {
  if (inUse != nullptr) *inUse = false;
  // A descriptor of its own: a lock belongs to the opening, and the folder's own
  // opening may hold the shared lock of this process's replacements.
  const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t removed = 0;
  // A lock that cannot be taken, for whatever reason, means someone may be at work.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    for (const std::string& name : names) {
      struct stat st {};
      if (!IsTemporaryName(name) ||
          ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        continue;
      }
      if (::unlinkat(fd, name.c_str(), 0) == 0) ++removed;
    }
  } else if (inUse != nullptr) {
    *inUse = errno == EWOULDBLOCK;
  }
  ::close(fd);  // lets the lock go
  return removed;
}

std::optional<std::size_t> RemoveLeftTemporariesIn(const std::string& folder) {
  FolderError error = FolderError::kNone;
  const std::shared_ptr<OpenFolder> open = OpenFolder::OpenWhole(folder, &error);
  // Out of descriptors for now: tried again later. Gone, moved or swapped for a
  // link, it holds nothing that can be reached from here.
  if (!open) {
    if (error == FolderError::kNoDescriptors) return std::nullopt;
    return 0;
  }
  std::vector<std::string> names;
  DirSearch search;
  FindData entry;
  for (bool more = search.FindFirst(*open, std::string(kPrefix) + "*", &entry); more;
       more = search.FindNext(&entry)) {
    if (IsTemporaryName(entry.name)) names.push_back(entry.name);
  }
  // Read only in part: what was seen goes now, the rest at a later try.
  const bool readWhole = search.Error() == 0;
  bool inUse = false;
  const std::size_t removed = names.empty() ? 0 : RemoveLeftTemporaries(*open, names, &inUse);
  if (inUse || !readWhole) return std::nullopt;
  return removed;
}

}  // namespace txtenc::platform
