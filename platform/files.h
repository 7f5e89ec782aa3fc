#pragma once
// File access for the codec: reading a regular file whole, and replacing a file's
// contents all or nothing. Paths are the platform's narrow file names, unchanged.
// Each operation also comes for a file in an open folder (FileAt), done relative to
// the folder's descriptor: the folder is never looked up again by its path, and the
// name is never followed should it be a link.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/contents.h"
#include "platform/open_folder.h"

namespace txtenc::platform {

// A file by its bare name in an open folder, with the path it is known by (the
// folder's path and the name), for whoever notes or shows it.
struct FileAt {
  std::shared_ptr<const OpenFolder> folder;
  std::string folderPath;
  std::string name;
  [[nodiscard]] std::string Path() const;
};

// The file at `path` the way the path-taking operations below reach it: its folder
// opened by path (links on the way followed), and a link at the name replaced by the
// file it leads to. Nothing when the folder cannot be opened or a link leads nowhere.
[[nodiscard]] std::optional<FileAt> FileAtPath(const std::string& path);

// What identifies the file a reader saw, so that a later replacement can tell whether
// somebody else changed or swapped it in between.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = -1;
  std::int64_t mtimeSeconds = 0;
  std::int64_t mtimeNanoseconds = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

enum class ReadStatus {
  kOk,          // bytes hold the whole file (at least one byte)
  kEmpty,       // a regular file of length 0
  kMissing,     // nothing by that name (any more)
  kNotRegular,  // a folder, FIFO, socket or device: never opened
  kUnreadable,  // exists but cannot be opened or read in full, or is 4 GiB or more
  kStopped,     // the stop request came while reading; no bytes
  kDeclined,    // whoever was told its size before the read declined it; no bytes
};

struct FileRead {
  ReadStatus status = ReadStatus::kMissing;
  std::string bytes;
  FileIdentity identity;   // of the file that was read (kOk and kEmpty)
  std::uint32_t mode = 0;  // its permission bits, owner and group (kOk and kEmpty)
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

// Reads a regular file whole. Opens nothing but regular files, never blocks on a FIFO.
// Reads in pieces, looking at `stop` (when given) between them.
[[nodiscard]] FileRead ReadRegularFile(const std::string& path,
                                       const std::atomic<bool>* stop = nullptr);
// Told a regular file's size once it is open, before anything is read: false declines
// it (kDeclined). So that whoever reads needs no look at the file of its own first.
using BeforeReading = std::function<bool(std::int64_t size)>;
// The same for a file in an open folder; a link there is kNotRegular, never followed.
[[nodiscard]] FileRead ReadRegularFile(const FileAt& file, const std::atomic<bool>* stop = nullptr,
                                       const BeforeReading& beforeReading = {});

// The number of files this process may have open at once (the soft limit), or 1024
// when it cannot be learned.
[[nodiscard]] std::size_t OpenFileLimit();

// True when the path names an existing file or folder (links followed).
[[nodiscard]] bool PathExists(const std::string& path);

// Gives the file at `path` exactly `bytes` as its new contents, all or nothing:
// the bytes go to a new temporary file in the same folder (mode 0600, a name that
// never ends in ".txt"), which receives the file's permission bits, owner, group and
// extended attributes (ACLs included), is flushed to disk and renamed over the file;
// then the folder is flushed. A symbolic link stays a link: its target is replaced.
// Returns false, leaving the old file byte for byte and no temporary file behind,
// when: the file is not a regular file; its mode bits grant no write permission (even
// to root); its owner or attributes cannot be carried over; `expected` is given and
// the file is no longer that one (or it changed while being replaced); or any write,
// flush or rename fails. A path that names nothing is created (mode 0666 less the
// umask) only if nothing appears there meanwhile; its folder must exist.
// `stop`, when given and set before the rename, abandons the replacement the same
// way (the temporary is removed, the file keeps its old bytes).
[[nodiscard]] bool ReplaceFileContents(const std::string& path, const Contents& bytes,
                                       const FileIdentity* expected = nullptr,
                                       const std::atomic<bool>* stop = nullptr);

// Whether ReplaceFileContents would get as far as writing: the checks it makes
// before it writes anything (a regular file, or a link to one; mode bits that grant
// writing; still `expected`; a folder where a temporary can be made; an owner and
// group the replacement can be given), made without writing. For a dry run, which
// must log what a real run would.
[[nodiscard]] bool CanReplaceFileContents(const std::string& path,
                                          const FileIdentity* expected = nullptr);
[[nodiscard]] bool CanReplaceFileContents(const FileAt& file,
                                          const FileIdentity* expected = nullptr);

// What a replacement is about to do, as its `beforeTemporary` step sees it.
struct ReplaceStep {
  std::string temporaryPath;  // chosen, not made yet
  std::string path;           // the file to be replaced (a link's target), or to be created
  const FileAt* file = nullptr;  // the same file in its open folder
  bool creating = false;      // nothing is there yet
  FileIdentity identity;      // of the file to be replaced (unset when creating)
};

// How a replacement names its temporary: a fresh name, made again should one be
// taken meanwhile. With `beforeTemporary`, the caller hears of each name before it
// is made, so that it can note it first; returning false gives up with nothing made.
struct TemporaryChoice {
  std::function<bool(const ReplaceStep&)> beforeTemporary;
};

struct ReplaceOptions {
  const FileIdentity* expected = nullptr;                   // as above
  std::function<bool(const ReplaceStep&)> beforeTemporary;  // as in TemporaryChoice
  FileIdentity* written = nullptr;          // receives the identity of the new file once in place
  const std::atomic<bool>* stop = nullptr;  // as in the other ReplaceFileContents
};

// ReplaceFileContents with the options above.
[[nodiscard]] bool ReplaceFileContents(const std::string& path, const Contents& bytes,
                                       const ReplaceOptions& options);
// The same for a file in an open folder: the temporary is made, renamed and removed
// in that folder, which is flushed through its descriptor. The name must be a
// regular file (a link is refused) or, to be created, nothing.
[[nodiscard]] bool ReplaceFileContents(const FileAt& file, const Contents& bytes,
                                       const ReplaceOptions& options);

// The file in its open folder is marked read-only, as platform::IsReadOnly says of a
// path: no write bit in its mode or, for anyone but root, no permission to write it.
[[nodiscard]] bool IsReadOnly(const FileAt& file);

// Removes the file (not a folder) at `path`; true when it is gone (or was never there).
bool RemoveFile(const std::string& path);

// Takes the group's and others' permissions off a folder or file of ours (one owned
// by the effective user); true when it is so afterwards.
bool RestrictToOwner(const std::string& path);

// `count` random bytes as hexadecimal digits: a name nobody else will choose.
[[nodiscard]] std::string RandomHex(std::size_t count);

// Makes the folder and the folders on its way, new ones with `mode`; true when the
// folder exists afterwards. Otherwise errno says why (ENOTDIR where a file stands in
// the way).
[[nodiscard]] bool MakeFolders(const std::string& path, std::uint32_t mode);

// The file a rename replaced, kept open: the file system frees what it took (and
// may tell the disk so, waiting for it) only when it is closed, on whichever thread
// lets this go, so that whoever renames files one after another need not wait for it.
class ReplacedFile {
 public:
  ReplacedFile() = default;
  explicit ReplacedFile(int fd) : fd_(fd) {}
  ReplacedFile(ReplacedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ReplacedFile& operator=(ReplacedFile&& other) noexcept;
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;
  ~ReplacedFile();

 private:
  int fd_ = -1;
};

// The same replacement in stages, so that a caller handling many files can flush
// their temporaries concurrently (or their file system once) and flush each folder
// once for a group of renames:
//
//   Replacement r = PrepareReplacement(path, bytes, expected);  // temporary written
//   r.Flush();    // its data on disk; any thread, any time before Commit
//                 // (or FlushFileSystem, then r.CloseAfterFileSystemFlush())
//   r.Commit();   // identity checked, renamed over the file; the folder NOT flushed
//   FlushFolder(r.Folder());  // once, after the last rename in that folder
//
// Every stage returns false on failure; a Replacement that is not committed removes
// its temporary when it is destroyed (or on Discard), so a failed or abandoned file
// keeps its old bytes and leaves nothing behind. Commit refuses a temporary that was
// not flushed. ReplaceFileContents is exactly these four stages for one file.
class Replacement {
 public:
  Replacement() = default;
  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&& other) noexcept;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement();

  // A temporary exists and nothing has failed so far.
  [[nodiscard]] bool Ok() const { return !tempPath_.empty(); }
  // fsync and close the temporary. False (and the temporary removed) on failure.
  [[nodiscard]] bool Flush();
  // In place of Flush, for many temporaries on a file system whose folder
  // FlushesWhole(): the caller flushes the file system once (FlushFileSystem) after
  // the last of them is written, then calls this for each. It checks that nothing
  // of this temporary failed to reach the disk since it was made (an error of any
  // file would not tell which one it was), and closes it as Flush does. False (and
  // the temporary removed) on failure.
  [[nodiscard]] bool CloseAfterFileSystemFlush();
  // Checks that the file is still the one that was read, then renames the flushed
  // temporary over it. False (temporary removed, file untouched) on any failure.
  // With `replaced`, the file it replaced is kept open there, to be let go of later,
  // when a descriptor for it can be had (else it is freed by the rename itself).
  [[nodiscard]] bool Commit(ReplacedFile* replaced = nullptr);
  // True while the file is still the one the temporary was made for, as Commit
  // checks it (always true for a file still to be created; Commit checks that one).
  [[nodiscard]] bool StillCurrent() const;
  // Removes the temporary now, unless committed. Safe to call more than once.
  void Discard();
  // The regular file that is replaced: the path given, or the target of a link.
  [[nodiscard]] const std::string& Target() const { return target_; }
  // The folder that holds the file (and held the temporary), and the folder itself.
  [[nodiscard]] const std::string& Folder() const { return file_.folderPath; }
  [[nodiscard]] const std::shared_ptr<const OpenFolder>& OpenFolderOf() const {
    return file_.folder;
  }
  [[nodiscard]] const std::string& TempPath() const { return tempPath_; }
  // The identity the new file has once renamed (known after Flush).
  [[nodiscard]] const FileIdentity& WrittenIdentity() const { return written_; }

 private:
  friend Replacement PrepareReplacement(const FileAt&, const Contents&, const FileIdentity*,
                                        const TemporaryChoice&, const std::atomic<bool>*);
  // Closes the temporary once its data is on disk (`synced`), noting its identity.
  bool Close(bool synced);
  FileAt file_;         // the regular file to replace, in its folder
  std::string target_;  // its path
  std::string tempName_;  // the temporary's name in the folder
  std::string tempPath_;  // its path; empty once committed, discarded or failed
  int fd_ = -1;           // the open temporary until Flush
  bool creating_ = false;
  bool flushed_ = false;
  FileIdentity before_;  // of the file as it was when the temporary was made
  std::pair<std::int64_t, std::int64_t> beforeChange_;  // and its time of last change
  FileIdentity written_;                                // of the temporary, once flushed
};

// The first stage: checks the file as ReplaceFileContents does, writes `bytes` to a
// new temporary beside it and gives the temporary the file's owner, attributes and
// mode. Not Ok() on any failure, with nothing left behind. `stop`, when given, is
// looked at between the pieces written; once set, the temporary is abandoned.
[[nodiscard]] Replacement PrepareReplacement(const std::string& path, const Contents& bytes,
                                             const FileIdentity* expected = nullptr,
                                             const TemporaryChoice& choice = {},
                                             const std::atomic<bool>* stop = nullptr);
[[nodiscard]] Replacement PrepareReplacement(const FileAt& file, const Contents& bytes,
                                             const FileIdentity* expected = nullptr,
                                             const TemporaryChoice& choice = {},
                                             const std::atomic<bool>* stop = nullptr);

// Flushes a folder's entries (the renames in it) to disk. False when the folder cannot
// be opened or flushed.
bool FlushFolder(const std::string& folder);

// True when the file at `path` is still `expected` and holds exactly `bytes`, read in
// small pieces (so a same-size candidate costs one read and no large buffer).
[[nodiscard]] bool FileHoldsExactly(const std::string& path, std::string_view bytes,
                                    const FileIdentity& expected);
[[nodiscard]] bool FileHoldsExactly(const FileAt& file, std::string_view bytes,
                                    const FileIdentity& expected);

// Test seam: called after the temporary file is complete and just before the rename,
// with the temporary's path; returning false makes the replacement fail there.
void SetBeforeReplaceHookForTesting(std::function<bool(const std::string& tempPath)> hook);

}  // namespace txtenc::platform
