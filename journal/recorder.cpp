#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "journal/compress.h"
#include "journal/journal.h"
#include "journal/kill_points.h"
#include "journal/sha256.h"
#include "journal/sql.h"
#include "platform/append_file.h"
#include "platform/file_status.h"
#include "platform/file_times.h"
#include "platform/left_temporaries.h"
#include "platform/paths.h"

// The recorder: a run's originals kept before each file is replaced.
namespace txtenc::journal {
namespace {

// Each replaced file's record costs its stored original plus about this much.
constexpr std::int64_t kRecordOverhead = 160;

}  // namespace

RunRecorder::~RunRecorder() {
  if (!finished_) Finish(Outcome::kStopped);
}

std::vector<RunRecorder::Deferred> RunRecorder::TakeDeferred() {
  std::lock_guard<std::mutex> lock(deferredMutex_);
  return std::exchange(deferred_, {});
}

void RunRecorder::GiveBackDeferred(std::vector<Deferred> taken) {
  std::lock_guard<std::mutex> lock(deferredMutex_);
  taken.insert(taken.end(), std::make_move_iterator(deferred_.begin()),
               std::make_move_iterator(deferred_.end()));
  deferred_ = std::move(taken);
}

// Results waiting for a transaction, taken out for it: put back unless it commits.
class RunRecorder::DeferredBatch {
 public:
  explicit DeferredBatch(RunRecorder& recorder)
      : recorder_(recorder), taken_(recorder.TakeDeferred()) {}
  ~DeferredBatch() {
    if (!committed_) recorder_.GiveBackDeferred(std::move(taken_));
  }
  DeferredBatch(const DeferredBatch&) = delete;
  DeferredBatch& operator=(const DeferredBatch&) = delete;
  bool Apply() { return recorder_.ApplyDeferred(taken_); }
  void Committed() {
    committed_ = true;
    for (const Deferred& d : taken_) {
      if (d.replaced) {
        ReachKillPoint(KillPoint::kAfterRenameRecorded);
        break;
      }
    }
  }

 private:
  RunRecorder& recorder_;
  std::vector<Deferred> taken_;
  bool committed_ = false;
};

bool RunRecorder::ApplyDeferred(const std::vector<Deferred>& taken) {
  sqlite3* db = journal_.db_;
  for (const Deferred& d : taken) {
    if (d.replaced) {
      if (!Statement(db, *journal_.statements_,
                     "UPDATE files SET state = 'replaced', written_device = ?, written_inode = ?, "
                     "written_mtime_s = ?, written_mtime_ns = ? WHERE id = ?")
               .Bind(1, static_cast<std::int64_t>(d.written.device))
               .Bind(2, static_cast<std::int64_t>(d.written.inode))
               .Bind(3, d.written.mtimeSeconds)
               .Bind(4, d.written.mtimeNanoseconds)
               .Bind(5, d.row)
               .Run()) {
        return false;
      }
    } else {
      if (!Statement(db, *journal_.statements_, "DELETE FROM files WHERE id = ?")
               .Bind(1, d.row)
               .Run() ||
          !Statement(db, *journal_.statements_,
                     "UPDATE runs SET stored_bytes = stored_bytes - ? WHERE id = ?")
               .Bind(1, d.stored)
               .Bind(2, id_)
               .Run()) {
        return false;
      }
    }
    for (const std::string& temp : d.temporaries) journal_.ForgetTemporary(temp);
  }
  return true;
}

namespace {

// The original of the file at `path`, read now and checked to be the file the run
// read (`identity`).
// (With `file`, the file in its open folder, recorded under that folder.)
std::optional<KeptOriginal> ReadOriginal(const std::string& path, const platform::FileAt* file,
                                         const platform::FileIdentity& identity, std::string* why) {
  const platform::FileRead original =
      file != nullptr ? platform::ReadRegularFile(*file) : platform::ReadRegularFile(path);
  if ((original.status != platform::ReadStatus::kOk &&
       original.status != platform::ReadStatus::kEmpty) ||
      original.identity != identity) {
    *why = "the file changed while its original was being kept";
    return std::nullopt;
  }
  return file != nullptr ? PrepareOriginal(*file, original, why)
                         : PrepareOriginal(path, original, why);
}

}  // namespace

std::string RealFolders::RealPathOf(const std::string& path) {
  return platform::IsLink(path) ? platform::RealPath(path) : WholePath(path);
}

std::string RealFolders::WholeFolder(const std::string& folder) {
  auto real = folders_.find(folder);
  if (real == folders_.end()) {
    std::string resolved = platform::RealPath(folder);
    // A whole path too deep to be resolved by path (a run reaches such a folder one
    // name at a time) is taken as it is.
    if (resolved.empty() && folder.size() >= PATH_MAX && folder[0] == '/') resolved = folder;
    real = folders_.emplace(folder, std::move(resolved)).first;
  }
  return real->second;
}

std::string RealFolders::WholePath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string real = WholeFolder(platform::FolderOf(path));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (real.empty() || name.empty()) return std::string();
  return (real == "/" ? std::string() : real) + "/" + name;
}

namespace {

// The original's record but for its frame, which the caller fills.
std::optional<KeptOriginal> Describe(const std::string& path, const platform::FileRead& read,
                                     std::string* why, RealFolders* folders, bool resolve) {
  KeptOriginal kept;
  // Undo may run from any folder, long after any link has changed: the file itself.
  kept.path = !resolve            ? path
              : folders != nullptr ? folders->RealPathOf(path)
                                   : platform::RealPath(path);
  if (kept.path.empty()) {
    *why = "the file vanished while its original was being kept";
    return std::nullopt;
  }
  kept.originalSize = static_cast<std::int64_t>(read.bytes.size());
  kept.originalHash = Sha256(read.bytes);
  kept.mode = read.mode;
  kept.owner = read.owner;
  kept.group = read.group;
  kept.identity = read.identity;
  kept.stored = static_cast<std::int64_t>(path.size()) + kRecordOverhead;  // and the frame's
  return kept;
}

// The path the run reached the file by, folder by folder, and that folder itself.
std::optional<KeptOriginal> DescribeAt(const platform::FileAt& file, const platform::FileRead& read,
                                       std::string* why) {
  std::optional<KeptOriginal> kept = Describe(file.Path(), read, why, nullptr, false);
  if (kept && file.folder) {
    kept->folder = file.folder->id();
    kept->folderFileSystem = file.folder->fileSystem();
  }
  return kept;
}

bool Compressed(KeptOriginal& kept, std::string_view bytes, std::string* why) {
  std::optional<std::string> frame = Compress(bytes);
  if (!frame) {
    *why = "out of memory";
    return false;
  }
  kept.frame = std::move(*frame);
  kept.stored += static_cast<std::int64_t>(kept.frame.size());
  return true;
}

}  // namespace

std::optional<KeptOriginal> PrepareOriginal(const std::string& path, const platform::FileRead& read,
                                            std::string* why, RealFolders* folders, bool resolve) {
  std::optional<KeptOriginal> kept = Describe(path, read, why, folders, resolve);
  if (!kept || !Compressed(*kept, read.bytes, why)) return std::nullopt;
  return kept;
}

std::optional<KeptOriginal> PrepareOriginal(const platform::FileAt& file,
                                            const platform::FileRead& read, std::string* why) {
  std::optional<KeptOriginal> kept = DescribeAt(file, read, why);
  if (!kept || !Compressed(*kept, read.bytes, why)) return std::nullopt;
  return kept;
}

std::optional<KeptOriginal> PrepareOriginalToJoin(const platform::FileAt& file,
                                                  platform::FileRead&& read, std::string* why) {
  std::optional<KeptOriginal> kept = DescribeAt(file, read, why);
  if (!kept) return std::nullopt;
  kept->frame = std::move(read.bytes);
  kept->joined = true;  // its share of the group's frame is counted as the group is kept
  return kept;
}

// What a record takes of the journal without its original.
std::int64_t RecordStored(const KeptOriginal& kept) {
  return kept.joined ? kept.stored : kept.stored - static_cast<std::int64_t>(kept.frame.size());
}

// Inside a transaction: the file's record, with its original in the record or (when
// `packed`) in the run's pack; its row, or 0.
std::int64_t RunRecorder::Insert(const KeptOriginal& kept, std::int64_t writtenSize,
                                 const std::string& writtenHash, const PackedAt* packed) {
  sqlite3* db = journal_.db_;
  if (!Statement(db, *journal_.statements_,
                 "INSERT INTO files(run, seq, path, original, original_size, original_sha256, "
                 "mode, owner, grp, device, inode, mtime_s, mtime_ns, written_size, "
                 "written_sha256, stored_bytes, pack_offset, pack_length, folder_device, "
                 "folder_inode, folder_fs, pack_skip) "
                 "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
           .Bind(1, id_)
           .Bind(2, ++seq_)
           .BindBlob(3, kept.path)
           .BindBlobInPlace(4, packed != nullptr ? std::string_view("", 0) : kept.frame)
           .Bind(5, kept.originalSize)
           .BindBlob(6, kept.originalHash)
           .Bind(7, kept.mode)
           .Bind(8, kept.owner)
           .Bind(9, kept.group)
           .Bind(10, static_cast<std::int64_t>(kept.identity.device))
           .Bind(11, static_cast<std::int64_t>(kept.identity.inode))
           .Bind(12, kept.identity.mtimeSeconds)
           .Bind(13, kept.identity.mtimeNanoseconds)
           .Bind(14, writtenSize)
           .BindBlob(15, writtenHash)
           .Bind(16, packed != nullptr ? RecordStored(kept) : kept.stored)
           .BindOptional(17, packed != nullptr ? std::optional(packed->offset) : std::nullopt)
           .BindOptional(18, packed != nullptr ? std::optional(packed->length) : std::nullopt)
           .BindOptional(19, kept.folder
                                 ? std::optional(static_cast<std::int64_t>(kept.folder->device))
                                 : std::nullopt)
           .BindOptional(20, kept.folder
                                 ? std::optional(static_cast<std::int64_t>(kept.folder->inode))
                                 : std::nullopt)
           .BindOptional(21, kept.folderFileSystem != 0
                                 ? std::optional(static_cast<std::int64_t>(kept.folderFileSystem))
                                 : std::nullopt)
           .BindOptional(22, packed != nullptr ? packed->skip : std::nullopt)
           .Run()) {
    return 0;
  }
  return sqlite3_last_insert_rowid(db);
}

// Inside a transaction: adds to what the run's records take of the journal.
bool RunRecorder::AddStored(std::int64_t bytes) {
  return Statement(journal_.db_, *journal_.statements_,
                   "UPDATE runs SET stored_bytes = stored_bytes + ? WHERE id = ?")
      .Bind(1, bytes)
      .Bind(2, id_)
      .Run();
}

bool RunRecorder::NoteFolder(const std::string& whole) {
  return NoteFolderTime(platform::FolderOf(whole));
}

bool RunRecorder::NoteFolderTime(const std::string& folder) {
  if (foldersNoted_.count(folder) != 0) return true;
  // Before the run's first temporary there, so the time is the folder's own. One that
  // cannot be looked at is not noted: undo then leaves its time as it finds it.
  const std::optional<platform::FileTime> time = platform::ModificationTime(folder);
  if (!time) return true;
  if (!Statement(journal_.db_, *journal_.statements_,
                 "INSERT OR IGNORE INTO run_folders(run, path, mtime_s, mtime_ns) "
                 "VALUES(?, ?, ?, ?)")
           .Bind(1, id_)
           .BindBlob(2, folder)
           .Bind(3, time->seconds)
           .Bind(4, time->nanoseconds)
           .Run()) {
    return false;
  }
  foldersNoted_.insert(folder);
  return true;
}

std::string RunRecorder::WriteFailure(const std::string& why) const {
  return DescribeFailure("cannot write " + journal_.path_, why);
}

bool RunRecorder::BeforeTemporary(const platform::ReplaceStep& step, const platform::Contents& newBytes,
                                  std::string* error, const std::atomic<bool>* stop) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    journal_.NoteKeepFailure(why);
    return false;
  };
  sqlite3* db = journal_.db_;
  if (currentRow_ != 0) {
    // The same file again, with a new temporary: the first name was taken.
    std::lock_guard<std::recursive_mutex> lock(journal_.mutex_);
    if (!journal_.NoteTemporary(step.temporaryPath)) return fail(WriteFailure(sqlite3_errmsg(db)));
    currentTemporaries_.push_back(step.temporaryPath);
    return true;
  }
  if (step.creating) return fail("nothing to keep: the file does not exist");
  std::string why;
  const std::optional<KeptOriginal> kept = ReadOriginal(step.path, step.file, step.identity, &why);
  if (!kept) return fail(why);
  // Made bytes are made once more to be hashed, piece by piece, before they are
  // written: the record names them before the temporary exists. A stop while they
  // are made is no failure of the journal's.
  Sha256Stream hash;
  const bool made = newBytes.Make([&](std::string_view piece) { return hash.Update(piece); });
  if (!made && stop != nullptr && stop->load()) return false;
  const std::string writtenHash = made ? hash.Digest() : std::string();
  if (writtenHash.empty()) return fail("the new bytes could not be hashed");

  std::lock_guard<std::recursive_mutex> lock(journal_.mutex_);
  const std::int64_t seqBefore = seq_;
  DeferredBatch deferred(*this);
  Transaction tx(db);
  std::int64_t row = 0;
  if (!tx.active() || !deferred.Apply() || !NoteFolder(kept->path) ||
      !journal_.NoteTemporary(step.temporaryPath) ||
      (row = Insert(*kept, static_cast<std::int64_t>(newBytes.size()), writtenHash)) == 0 ||
      !AddStored(kept->stored) || !tx.Commit()) {
    seq_ = seqBefore;
    return fail(WriteFailure(tx.Why()));
  }
  deferred.Committed();
  ReachKillPoint(KillPoint::kAfterCommit);
  currentRow_ = row;
  currentStored_ = kept->stored;
  currentTemporaries_ = {step.temporaryPath};
  return true;
}

bool RunRecorder::NoteFolders(const std::vector<std::string>& list, std::size_t from,
                              std::size_t to, std::vector<std::string>* noted) {
  RealFolders folders;
  std::string last;  // the list goes folder by folder
  for (std::size_t i = from; i < list.size() && i < to; ++i) {
    // The folder as listed: a listed link's target may be elsewhere, and its worker
    // then notes that folder itself (ReadyForTemporaryIn).
    std::string folder = platform::FolderOf(list[i]);
    if (i > from && folder == last) continue;
    last = folder;
    if (readyFolders_.count(folder) != 0) continue;
    const std::string whole = folders.WholeFolder(folder);
    if (whole.empty()) continue;
    if (readyFolders_.count(whole) == 0 &&
        (!NoteFolderTime(whole) || !journal_.NoteTemporaryFolder(whole))) {
      return false;
    }
    noted->push_back(std::move(folder));
    noted->push_back(whole);
  }
  return true;
}

void RunRecorder::PublishFolders(std::vector<std::string>& noted, std::size_t upTo) {
  std::lock_guard<std::mutex> folders(foldersMutex_);
  for (std::string& folder : noted) readyFolders_.insert(std::move(folder));
  notedUpTo_ = std::max(notedUpTo_, upTo);
}

bool RunRecorder::ReadyForTemporaryIn(const std::string& folder, const FoldersAhead& ahead) {
  // Looked up under the folders' own lock, so that a worker never waits for the
  // journal while a group is being kept. Folders are added under both locks: under
  // the journal's alone, reading them is safe.
  {
    std::lock_guard<std::mutex> folders(foldersMutex_);
    if (readyFolders_.count(folder) != 0) return true;
  }
  std::lock_guard<std::recursive_mutex> lock(journal_.mutex_);
  if (readyFolders_.count(folder) != 0) return true;  // noted while this one waited
  RealFolders folders;
  const std::string whole = folders.WholeFolder(folder);
  if (whole.empty()) return false;
  std::vector<std::string> noted{folder, whole};
  std::size_t upTo = 0;
  if (readyFolders_.count(whole) == 0) {
    Transaction tx(journal_.db_);
    if (!tx.active() || !NoteFolderTime(whole) || !journal_.NoteTemporaryFolder(whole)) {
      return false;
    }
    // A folder not noted is most often one the run has just reached, before the
    // first group noted any: those of the files that follow go in the same commit,
    // or each worker would flush the journal for each new folder until then.
    if (ahead.list != nullptr && ahead.upTo > notedUpTo_ &&
        NoteFolders(*ahead.list, notedUpTo_, ahead.upTo, &noted)) {
      upTo = ahead.upTo;
    }
    if (!tx.Commit()) return false;
  }
  PublishFolders(noted, upTo);
  return true;
}

bool RunRecorder::KeepGroup(std::span<const GroupEntry> group, std::vector<std::int64_t>* rows,
                            std::string* error, const FoldersAhead& foldersAhead) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    journal_.NoteKeepFailure(why);
    return false;
  };
  auto packFailure = [&](const char* what, int why) {
    return DescribeFailure(what + journal_.PackPathFor(id_), std::strerror(why));
  };
  // The originals the run held for the group uncompressed (small ones) share one
  // frame, made before the journal's lock is taken, and written first. Then one
  // file at a time, its original read (unless made ready), compressed and written to
  // the run's pack before the next is read: a group of big files never sits in
  // memory at once. The originals go to the pack, not into the database, so that
  // they are written once: a database's log would write them a second time when it
  // is carried into the database. The pack is flushed before the transaction that
  // points into it commits.
  std::vector<std::string_view> pieces;
  std::vector<std::int64_t> skips(group.size(), -1);  // where each starts in the frame
  std::int64_t joinedSize = 0;
  for (std::size_t k = 0; k < group.size(); ++k) {
    const KeptOriginal* kept = group[k].prepared;
    if (kept == nullptr || !kept->joined || kept->identity != group[k].identity ||
        kept->frame.size() > kJoinedFrameLimit - static_cast<std::size_t>(joinedSize)) {
      continue;  // one past what a frame takes is compressed on its own, below
    }
    skips[k] = joinedSize;
    joinedSize += static_cast<std::int64_t>(kept->frame.size());
    pieces.push_back(kept->frame);
  }
  std::optional<JoinedFrame> joined;
  if (!pieces.empty() && !(joined = CompressJoined(pieces))) return fail("out of memory");
  std::lock_guard<std::recursive_mutex> lock(journal_.mutex_);
  sqlite3* db = journal_.db_;
  if (packFailed_) {
    return fail("cannot flush " + journal_.PackPathFor(id_) + " (it failed before)");
  }
  if (!pack_) {
    pack_ = platform::AppendFile::Open(journal_.PackPathFor(id_));
    if (!pack_) return fail(packFailure("cannot write ", errno));
  }
  const std::int64_t seqBefore = seq_;
  DeferredBatch deferred(*this);
  Transaction tx(db);
  if (!tx.active() || !deferred.Apply()) return fail(WriteFailure(tx.Why()));
  const PackedAt joinedAt{pack_->End(), joined ? static_cast<std::int64_t>(joined->size()) : 0,
                          std::nullopt};
  if (joined && !pack_->Append(joined->bytes())) return fail(packFailure("cannot write ", errno));
  std::vector<std::int64_t> made;
  std::vector<std::int64_t> stored;
  std::int64_t storedTotal = 0;
  for (std::size_t k = 0; k < group.size(); ++k) {
    const GroupEntry& entry = group[k];
    std::string writtenHash = entry.writtenHash;
    std::int64_t writtenSize = entry.writtenSize;
    if (writtenHash.empty()) {
      const platform::FileRead written = platform::ReadRegularFile(entry.temporaryPath);
      if (written.status != platform::ReadStatus::kOk &&
          written.status != platform::ReadStatus::kEmpty) {
        seq_ = seqBefore;
        return fail("cannot read the temporary " + entry.temporaryPath);
      }
      writtenHash = Sha256(written.bytes);
      writtenSize = static_cast<std::int64_t>(written.bytes.size());
    }
    std::optional<KeptOriginal> readNow;
    const KeptOriginal* kept = entry.prepared;
    PackedAt packed = joinedAt;
    std::int64_t storedHere = 0;
    if (skips[k] >= 0) {
      packed.skip = skips[k];
      // Its share of the frame, by its size (the frame is never empty).
      const std::int64_t whole = std::max<std::int64_t>(joinedSize, 1);
      storedHere = kept->stored + (joinedAt.length * kept->originalSize + whole - 1) / whole;
    } else {
      std::string why;
      if (kept == nullptr || kept->identity != entry.identity) {
        readNow =
            ReadOriginal(entry.path, entry.file ? &*entry.file : nullptr, entry.identity, &why);
        if (!readNow) {
          seq_ = seqBefore;
          return fail(why + ": " + entry.path);
        }
        kept = &*readNow;
      } else if (kept->joined) {
        // Held whole, but past what the group's frame takes: a frame of its own.
        bool compressed = false;
        try {
          readNow = *kept;
          readNow->frame.clear();
          readNow->joined = false;
          compressed = Compressed(*readNow, kept->frame, &why);
        } catch (const std::bad_alloc&) {
          why = "out of memory";
        }
        if (!compressed) {
          seq_ = seqBefore;
          return fail(why + ": " + entry.path);
        }
        kept = &*readNow;
      }
      packed = PackedAt{pack_->End(), static_cast<std::int64_t>(kept->frame.size()), std::nullopt};
      if (!pack_->Append(kept->frame)) {
        const int cause = errno;
        seq_ = seqBefore;
        return fail(packFailure("cannot write ", cause));
      }
      storedHere = kept->stored;
    }
    const std::int64_t row = Insert(*kept, writtenSize, writtenHash, &packed);
    if (row == 0) {
      seq_ = seqBefore;
      return fail(WriteFailure(tx.Why()));
    }
    made.push_back(row);
    // A record that goes again takes only its own bytes back: its original stays in
    // the pack until the run goes.
    stored.push_back(RecordStored(*kept));
    storedTotal += storedHere;
  }
  ReachKillPoint(KillPoint::kBeforePackFlush);
  if (!pack_->Flush()) {
    const int why = errno;
    // After a failed flush the system may have dropped what it could not write and
    // report the next flush as done: nothing more goes into this pack.
    packFailed_ = true;
    pack_.reset();
    seq_ = seqBefore;
    return fail(packFailure("cannot flush ", why));
  }
  // The folders of temporaries still to come go with this commit, so that the run
  // seldom needs a flush of the journal for them alone.
  std::vector<std::string> notedFolders;
  const bool noteAhead = foldersAhead.list != nullptr && foldersAhead.upTo > notedUpTo_;
  if (noteAhead && !NoteFolders(*foldersAhead.list, notedUpTo_, foldersAhead.upTo, &notedFolders)) {
    notedFolders.clear();  // each worker notes its folder itself
  }
  ReachKillPoint(KillPoint::kAfterPackFlush);
  if (!AddStored(storedTotal) || !tx.Commit()) {
    seq_ = seqBefore;
    return fail(WriteFailure(tx.Why()));
  }
  if (noteAhead) PublishFolders(notedFolders, foldersAhead.upTo);
  deferred.Committed();
  ReachKillPoint(KillPoint::kAfterCommit);
  {
    std::lock_guard<std::mutex> deferredLock(deferredMutex_);
    for (std::size_t i = 0; i < made.size(); ++i) storedByRow_[made[i]] = stored[i];
  }
  if (rows != nullptr) *rows = std::move(made);
  return true;
}

void RunRecorder::AfterGroupReplace(std::int64_t row, bool replaced,
                                    const platform::FileIdentity& written) {
  // Not the journal's lock: the committer never waits here for a group being kept.
  std::lock_guard<std::mutex> lock(deferredMutex_);
  const auto stored = storedByRow_.find(row);
  const std::int64_t bytes = stored == storedByRow_.end() ? 0 : stored->second;
  if (stored != storedByRow_.end()) storedByRow_.erase(stored);
  // Its temporary was never noted by its path (its folder was): nothing to forget.
  deferred_.push_back(Deferred{row, bytes, replaced, written, {}});
}

void RunRecorder::AfterReplace(bool replaced, const platform::FileIdentity& written) {
  std::lock_guard<std::recursive_mutex> lock(journal_.mutex_);
  if (currentRow_ == 0) return;  // nothing was recorded for this file
  {
    std::lock_guard<std::mutex> deferredLock(deferredMutex_);
    deferred_.push_back(
        Deferred{currentRow_, currentStored_, replaced, written, std::move(currentTemporaries_)});
  }
  currentRow_ = 0;
  currentStored_ = 0;
  currentTemporaries_.clear();
}

void RunRecorder::Finish(Outcome outcome) {
  std::lock_guard<std::recursive_mutex> lock(journal_.mutex_);
  if (finished_) return;
  finished_ = true;
  sqlite3* db = journal_.db_;
  auto recordEnd = [&](std::string* why) {
    DeferredBatch deferred(*this);
    Transaction tx(db);
    if (!tx.active() || !deferred.Apply() ||
        !Statement(db, "UPDATE runs SET outcome = ?, ended_ms = ? WHERE id = ?")
             .BindText(1, OutcomeName(outcome))
             .Bind(2, NowMs())
             .Bind(3, id_)
             .Run() ||
        !tx.Commit()) {
      *why = tx.Why();
      return false;
    }
    deferred.Committed();
    return true;
  };
  // The pack is opened as the run begins: a run that put nothing in it leaves none.
  if (pack_ && pack_->End() == 0) {
    pack_.reset();
    platform::RemoveFile(journal_.PackPathFor(id_));
  }
  std::string why;
  // A run that filled the disk still ends as it did: the room the session set aside
  // is given up for its last records.
  if (!recordEnd(&why) && !(journal_.GiveUpRoom() && recordEnd(&why))) {
    // Its originals are kept all the same; it will show as died.
    journal_.AddNotice(DescribeFailure(
        "cannot record the end of run " + std::to_string(id_) + " in " + journal_.path_, why));
    return;
  }
  // Runs dropped are said in txtenc runs, not here: past the bound, that would be
  // every run.
  journal_.EnforceLimits(id_);
  const std::optional<RunInfo> self = journal_.FindRun(id_);
  if (self && self->storedBytes > journal_.limits_.maxBytes) {
    journal_.AddNotice("the journal keeps run " + std::to_string(id_) + " whole (" +
                       std::to_string(self->storedBytes >> 20) +
                       " MiB of originals), beyond its bound of " +
                       std::to_string(journal_.limits_.maxBytes >> 20) +
                       " MiB, until the next run; undo it before then to have it back");
  }
}

bool ReplaceKeepingOriginal(RunRecorder* recorder, const std::string& path,
                            const platform::Contents& bytes,
                            const platform::FileIdentity* expected, std::string* journalError,
                            const std::atomic<bool>* stop) {
  if (recorder == nullptr) return platform::ReplaceFileContents(path, bytes, expected, stop);
  const std::optional<platform::FileAt> file = platform::FileAtPath(path);
  return file && ReplaceKeepingOriginal(recorder, *file, bytes, expected, journalError, stop);
}

bool ReplaceKeepingOriginal(RunRecorder* recorder, const platform::FileAt& file,
                            const platform::Contents& bytes,
                            const platform::FileIdentity* expected,
                            std::string* journalError, const std::atomic<bool>* stop) {
  platform::ReplaceOptions options;
  options.expected = expected;
  options.stop = stop;
  platform::FileIdentity written;
  options.written = &written;
  options.beforeTemporary = [&](const platform::ReplaceStep& step) {
    return recorder->BeforeTemporary(step, bytes, journalError, stop);
  };
  if (recorder == nullptr) return platform::ReplaceFileContents(file, bytes, options);
  const bool replaced = platform::ReplaceFileContents(file, bytes, options);
  recorder->AfterReplace(replaced, written);
  return replaced;
}

}  // namespace txtenc::journal