#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_internals.h"
#include "platform/files.h"
#include "platform/left_temporaries.h"
#include "platform/paths.h"

namespace txtenc::platform {

using namespace detail;

namespace {

std::mutex g_hookMutex;
std::function<bool(const std::string&)> g_beforeReplace;

// What else must not change between making a temporary and renaming it over the file:
// the time of the last change of owner, mode or attributes, which the temporary copies.
std::pair<std::int64_t, std::int64_t> ChangeOf(const struct stat& st) {
  return {st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// Writes in pieces, so that a stop request is seen within one piece.
bool WriteAll(int fd, std::string_view bytes, const std::atomic<bool>* stop = nullptr) {
  constexpr std::size_t kPiece = std::size_t{8} << 20;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    if (Stopped(stop)) return false;
    const ssize_t n = ::write(fd, p, std::min(left, kPiece));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Root passes every permission check, and a rename needs only the folder's: so the
// file's own mode bits decide whether it may be rewritten.
bool MayWrite(const FileAt& file, const struct stat& st) {
  if (::geteuid() == 0) return (st.st_mode & 0222) != 0;
  return ::faccessat(file.folder->fd(), file.name.c_str(), W_OK, 0) == 0 &&
         (st.st_mode & 0222) != 0;
}

// Copies every extended attribute (ACLs are among them), so that the new file grants
// nobody more than the old one did.
// The file is opened in its folder, never through a link, and must still be `expected`.
bool CopyExtendedAttributes(const FileAt& file, const FileIdentity& expected, int toFd) {
  Fd fromFd(OpenAtWaiting(file.folder->fd(), file.name.c_str(),
                          O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  struct stat st {};
  if (fromFd.get() < 0 || ::fstat(fromFd.get(), &st) != 0 || IdentityOf(st) != expected) {
    return false;
  }
  const int from = fromFd.get();
  ssize_t listSize = ::flistxattr(from, nullptr, 0);
  if (listSize < 0) return errno == ENOTSUP;
  if (listSize == 0) return true;
  std::vector<char> names(static_cast<std::size_t>(listSize));
  listSize = ::flistxattr(from, names.data(), names.size());
  if (listSize < 0) return false;
  for (std::size_t at = 0; at < static_cast<std::size_t>(listSize);) {
    const char* name = names.data() + at;
    const std::size_t nameLength = std::char_traits<char>::length(name);
    at += nameLength + 1;
    ssize_t valueSize = ::fgetxattr(from, name, nullptr, 0);
    if (valueSize < 0) return false;
    std::vector<char> value(static_cast<std::size_t>(valueSize));
    valueSize = ::fgetxattr(from, name, value.data(), value.size());
    if (valueSize < 0) return false;
    if (::fsetxattr(toFd, name, value.data(), static_cast<std::size_t>(valueSize), 0) != 0) {
      return false;
    }
  }
  return true;
}

// The process's umask, read without changing it: setting it to query it would, for
// a moment, let files that other threads create get wider permissions.
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 077;  // unknown: the narrowest choice
}

bool RunBeforeReplaceHook(const std::string& tempPath) {
  std::function<bool(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    hook = g_beforeReplace;
  }
  return !hook || hook(tempPath);
}

}  // namespace

Replacement::Replacement(Replacement&& other) noexcept { *this = std::move(other); }

Replacement& Replacement::operator=(Replacement&& other) noexcept {
  if (this != &other) {
    Discard();
    file_ = std::move(other.file_);
    target_ = std::move(other.target_);
    tempName_ = std::move(other.tempName_);
    tempPath_ = std::exchange(other.tempPath_, std::string());
    fd_ = std::exchange(other.fd_, -1);
    creating_ = other.creating_;
    flushed_ = other.flushed_;
    before_ = other.before_;
    beforeChange_ = other.beforeChange_;
    written_ = other.written_;
  }
  return *this;
}

Replacement::~Replacement() { Discard(); }

void Replacement::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Removed from the folder it was made in, wherever that folder is now.
  if (!tempPath_.empty()) ::unlinkat(file_.folder->fd(), tempName_.c_str(), 0);
  tempPath_.clear();
}

bool Replacement::Flush() {
  if (tempPath_.empty() || fd_ < 0) return false;
  return Close(::fsync(fd_) == 0);
}

bool Replacement::CloseAfterFileSystemFlush() {
  if (tempPath_.empty() || fd_ < 0) return false;
  // Waits for any part still being written, and reports an error met writing this
  // temporary back since it was opened, as fsync would; it flushes no journal and
  // no disk cache, which the flush of the whole file system has done.
  return Close(::sync_file_range(fd_, 0, 0,
                                 SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                     SYNC_FILE_RANGE_WAIT_AFTER) == 0);
}

bool Replacement::Close(bool synced) {
  struct stat written {};
  // A rename keeps the inode and the time of the last write: this is the new file.
  if (::fstat(fd_, &written) == 0) written_ = IdentityOf(written);
  const bool closed = ::close(fd_) == 0;  // a failed close can mean lost data
  fd_ = -1;
  if (!synced || !closed) {
    Discard();
    return false;
  }
  flushed_ = true;
  return true;
}

bool Replacement::StillCurrent() const {
  if (tempPath_.empty()) return false;
  if (creating_) return true;
  // The file must still be exactly the one whose owner, attributes and mode the
  // temporary carries: same inode, size and time of change, and no link by its name.
  struct stat now {};
  return ::fstatat(file_.folder->fd(), file_.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(now.st_mode) && IdentityOf(now) == before_ && ChangeOf(now) == beforeChange_;
}

ReplacedFile& ReplacedFile::operator=(ReplacedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ReplacedFile::~ReplacedFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool Replacement::Commit(ReplacedFile* replaced) {
  if (tempPath_.empty() || !flushed_) {
    Discard();
    return false;
  }
  if (!RunBeforeReplaceHook(tempPath_)) {
    Discard();
    return false;
  }
  const int dir = file_.folder->fd();
  if (creating_) {
    // Never overwrite a file that appeared meanwhile.
    if (::renameat2(dir, tempName_.c_str(), dir, file_.name.c_str(), RENAME_NOREPLACE) != 0) {
      Discard();
      return false;
    }
  } else {
    if (!StillCurrent()) {
      Discard();
      return false;
    }
    // A reference to the file, not an open file: nothing is read through it. Where
    // none can be had (no descriptor left), the rename frees the file itself.
    ReplacedFile old(replaced != nullptr ? ::openat(dir, file_.name.c_str(),
                                                    O_PATH | O_NOFOLLOW | O_CLOEXEC)
                                         : -1);
    if (::renameat2(dir, tempName_.c_str(), dir, file_.name.c_str(), 0) != 0) {
      Discard();
      return false;
    }
    if (replaced != nullptr) *replaced = std::move(old);
  }
  tempPath_.clear();
  return true;
}

namespace {

// What the file in its folder is now, for a replacement: false when it cannot be
// replaced at all (a link, no regular file, unreadable); `creating` when nothing is there.
bool LookBeforeReplacing(const FileAt& file, struct stat* st, bool* creating) {
  *creating = false;
  if (!file.folder || file.name.empty() || file.name.find('/') != std::string::npos ||
      file.name == "." || file.name == "..") {
    return false;
  }
  if (::fstatat(file.folder->fd(), file.name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
    *creating = errno == ENOENT;
    return *creating;
  }
  return S_ISREG(st->st_mode);
}

}  // namespace

Replacement PrepareReplacement(const std::string& path, const Contents& bytes,
                               const FileIdentity* expected, const TemporaryChoice& choice,
                               const std::atomic<bool>* stop) {
  const std::optional<FileAt> file = FileAtPath(path);
  if (!file) return Replacement();
  return PrepareReplacement(*file, bytes, expected, choice, stop);
}

Replacement PrepareReplacement(const FileAt& file, const Contents& bytes,
                               const FileIdentity* expected, const TemporaryChoice& choice,
                               const std::atomic<bool>* stop) {
  Replacement r;
  struct stat before {};
  bool creating = false;
  if (!LookBeforeReplacing(file, &before, &creating)) return r;
  if (!creating) {
    if (!MayWrite(file, before)) return r;
    if (expected != nullptr && IdentityOf(before) != *expected) return r;
  } else if (expected != nullptr) {
    return r;  // the file that was read is gone
  }

  const int dir = file.folder->fd();
  // Held while the folder is open, so that a later run never takes this temporary
  // for one that a killed run left.
  if (!ShareFolderForTemporaries(dir)) return r;
  const std::string folderText = file.folderPath == "/" ? std::string() : file.folderPath;
  std::string tempName;
  int fd = -1;
  constexpr int kTempFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  // A fresh name each time, should one be taken meanwhile; with `beforeTemporary`,
  // chosen first, so that the caller can note it before it exists.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tempName = NewTemporaryName();
    if (choice.beforeTemporary) {
      ReplaceStep step;
      step.temporaryPath = folderText + "/" + tempName;
      step.path = file.Path();
      step.file = &file;
      step.creating = creating;
      if (!creating) step.identity = IdentityOf(before);
      if (!choice.beforeTemporary(step)) return r;
    }
    fd = OpenAtWaiting(dir, tempName.c_str(), kTempFlags, 0600);
    if (fd < 0 && errno != EEXIST) return r;
  }
  if (fd < 0) return r;
  r.fd_ = fd;
  r.file_ = file;
  r.target_ = file.Path();
  r.tempName_ = tempName;
  r.tempPath_ = folderText + "/" + tempName;  // from here on, a failure removes it
  r.creating_ = creating;
  r.before_ = IdentityOf(before);
  r.beforeChange_ = ChangeOf(before);

  if (!bytes.Make([&](std::string_view piece) { return WriteAll(fd, piece, stop); })) {
    r.Discard();
    return r;
  }
  bool carried = true;
  if (creating) {
    carried = ::fchmod(fd, 0666 & ~CurrentUmask()) == 0;
  } else {
    // Owner first (a change of owner may clear set-id bits), then the attributes,
    // then the exact mode bits (which also settle the ACL mask).
    // Compared with what the temporary actually got, not with who we are: in a
    // setgid folder a new file takes the folder's group.
    struct stat made {};
    carried = ::fstat(fd, &made) == 0 &&
              ((made.st_uid == before.st_uid && made.st_gid == before.st_gid) ||
               ::fchown(fd, before.st_uid, before.st_gid) == 0) &&
              CopyExtendedAttributes(file, r.before_, fd) &&
              ::fchmod(fd, before.st_mode & 07777) == 0;
  }
  if (!carried || Stopped(stop)) r.Discard();
  return r;
}

bool FlushFolder(const std::string& folder) {
  Fd dir(OpenAtWaiting(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.get() >= 0 && ::fsync(dir.get()) == 0;
}

namespace {

// The four stages for one file, the folder flushed through its descriptor.
bool ReplaceInStages(Replacement r, const ReplaceOptions& options) {
  // A stop request abandons the temporary up to the rename, never after it.
  if (!r.Ok() || Stopped(options.stop) || !r.Flush() || Stopped(options.stop) || !r.Commit()) {
    return false;
  }
  r.OpenFolderOf()->Flush();
  if (options.written != nullptr) *options.written = r.WrittenIdentity();
  return true;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, const Contents& bytes,
                         const FileIdentity* expected, const std::atomic<bool>* stop) {
  ReplaceOptions options;
  options.expected = expected;
  options.stop = stop;
  return ReplaceFileContents(path, bytes, options);
}

bool ReplaceFileContents(const std::string& path, const Contents& bytes,
                         const ReplaceOptions& options) {
  const std::optional<FileAt> file = FileAtPath(path);
  return file && ReplaceFileContents(*file, bytes, options);
}

bool ReplaceFileContents(const FileAt& file, const Contents& bytes,
                         const ReplaceOptions& options) {
  TemporaryChoice choice;
  choice.beforeTemporary = options.beforeTemporary;
  return ReplaceInStages(PrepareReplacement(file, bytes, options.expected, choice, options.stop),
                         options);
}

bool CanReplaceFileContents(const std::string& path, const FileIdentity* expected) {
  const std::optional<FileAt> file = FileAtPath(path);
  return file && CanReplaceFileContents(*file, expected);
}

bool CanReplaceFileContents(const FileAt& file, const FileIdentity* expected) {
  struct stat before {};
  bool creating = false;
  if (!LookBeforeReplacing(file, &before, &creating) || creating) return false;
  if (!MayWrite(file, before)) return false;
  if (expected != nullptr && IdentityOf(before) != *expected) return false;

  struct stat folderStat {};
  const int dir = file.folder->fd();
  if (::fstat(dir, &folderStat) != 0) return false;
  if (::faccessat(dir, ".", W_OK | X_OK, 0) != 0) return false;
  // The owner and group a temporary made here gets, and whether they can be changed
  // to the file's.
  const uid_t madeUid = ::geteuid();
  const gid_t madeGid = (folderStat.st_mode & S_ISGID) != 0 ? folderStat.st_gid : ::getegid();
  if (before.st_uid == madeUid && before.st_gid == madeGid) return true;
  if (madeUid == 0) return true;
  if (before.st_uid != madeUid) return false;  // only root gives a file away
  if (before.st_gid == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgroups(count, groups.data()) < 0) return false;
  for (gid_t g : groups) {
    if (g == before.st_gid) return true;
  }
  return false;
}

void SetBeforeReplaceHookForTesting(std::function<bool(const std::string& tempPath)> hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_beforeReplace = std::move(hook);
}

}  // namespace txtenc::platform
