#include "platform/dir_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace txtenc::platform {
namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the UTF-8 character starting at `s[0]` (1 for ASCII and stray bytes).
std::size_t CharLength(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  std::size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  n = std::min(n, s.size());
  for (std::size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return i;
  }
  return n;
}

bool SameChar(char p, char n) { return FoldAscii(p) == FoldAscii(n); }

// Wildcard matching as a set of positions: after each pattern character, the name
// positions up to which the pattern so far can match. A star adds every later
// position (its run may end anywhere, so runs of stars are one star), "?" moves each
// position past one character, a literal past one equal byte. Time is the product of
// the two lengths at worst, whatever the pattern: no backtracking at all.
bool GlobMatch(std::string_view p, std::string_view n) {
  std::vector<char> at(n.size() + 1, 0);
  std::vector<char> next(n.size() + 1, 0);
  at[0] = 1;
  for (const char c : p) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t j = 0; j <= n.size(); ++j) {
      if (!at[j]) continue;
      if (c == '*') {
        std::fill(next.begin() + static_cast<std::ptrdiff_t>(j), next.end(), 1);
        any = true;
        break;  // every later position is reachable already
      }
      if (j == n.size()) continue;
      if (c == '?') {
        next[j + CharLength(n.substr(j))] = 1;
        any = true;
      } else if (SameChar(c, n[j])) {
        next[j + 1] = 1;
        any = true;
      }
    }
    if (!any) return false;
    at.swap(next);
  }
  return at[n.size()] != 0;
}

bool Match(std::string_view p, std::string_view n) {
  if (GlobMatch(p, n)) return true;
  // "x.*" also matches a name that ends right after "x".
  const bool dotStarTail = p.size() >= 2 && p.substr(p.size() - 2) == ".*";
  return dotStarTail && GlobMatch(p.substr(0, p.size() - 2), n);
}

bool NameOrder(const FindData& a, const FindData& b) {
  const std::string_view x = a.name;
  const std::string_view y = b.name;
  const auto folded = std::mismatch(x.begin(), x.end(), y.begin(), y.end(),
                                    [](char c, char d) { return FoldAscii(c) == FoldAscii(d); });
  if (folded.first != x.end() && folded.second != y.end()) {
    return static_cast<unsigned char>(FoldAscii(*folded.first)) <
           static_cast<unsigned char>(FoldAscii(*folded.second));
  }
  if (x.size() != y.size()) return x.size() < y.size();
  return x < y;  // the same but for case: byte order keeps it stable
}

EntryKind KindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
  return EntryKind::kOther;
}

}  // namespace

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  return Match(pattern, name);
}

bool DirSearch::FindFirst(const std::string& searchPattern, FindData* data) {
  Close();
  const std::size_t slash = searchPattern.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : searchPattern.substr(0, slash + 1);
  const std::string pattern =
      slash == std::string::npos ? searchPattern : searchPattern.substr(slash + 1);
  if (pattern.empty()) return false;

  return ReadAll(::opendir(folder.c_str()), pattern, data);
}

bool DirSearch::FindFirst(const OpenFolder& folder, const std::string& pattern, FindData* data) {
  Close();
  if (pattern.empty()) return false;
  // A descriptor of its own, so that reading does not move the folder's.
  const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (dir == nullptr && fd >= 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return ReadAll(dir, pattern, data);
}

bool DirSearch::ReadAll(void* opened, const std::string& pattern, FindData* data) {
  DIR* dir = static_cast<DIR*>(opened);
  if (dir == nullptr) {
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  const int dirFd = ::dirfd(dir);
  for (;;) {
    // A null from readdir is the end of the folder only when errno stays 0.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      error_ = errno;
      break;
    }
    FindData found;
    found.name = entry->d_name;
    if (!MatchesWildcard(pattern, found.name)) continue;
    // The entry's type usually comes with its name; only links and file systems
    // that do not say need a look at the inode.
    if (entry->d_type == DT_REG) {
      found.kind = EntryKind::kFile;
    } else if (entry->d_type == DT_DIR) {
      found.kind = EntryKind::kFolder;
    } else if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) {
      found.kind = EntryKind::kOther;
    } else {
      struct stat st {};
      if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        found.isLink = true;
        if (::fstatat(dirFd, entry->d_name, &st, 0) == 0) {
          found.kind = KindOf(st);
        } else if (errno == ELOOP) {
          found.kind = EntryKind::kLinkLoop;
        } else if (errno == ENOENT) {
          found.kind = EntryKind::kDanglingLink;
        } else {
          found.kind = EntryKind::kOther;
        }
      } else {
        found.kind = KindOf(st);
      }
    }
    entries_.push_back(std::move(found));
  }
  ::closedir(dir);
  std::sort(entries_.begin(), entries_.end(), NameOrder);
  open_ = true;
  return FindNext(data);
}

bool DirSearch::FindNext(FindData* data) {
  if (!open_ || next_ >= entries_.size()) return false;
  *data = entries_[next_++];
  return true;
}

void DirSearch::Close() {
  entries_.clear();
  next_ = 0;
  open_ = false;
  error_ = 0;
}

}  // namespace txtenc::platform
