#pragma once
// What the pipeline's threads share: the slot each file has between its worker and
// the committer, and the run itself, whose stages (batch/pipeline.cpp) and commits
// (batch/pipeline_commit.cpp) are written apart. Internal to batch/.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "batch/pipeline.h"
#include "batch/run_places.h"

namespace txtenc::pipeline_detail {

// Where a file is between its worker and the committer.
enum class SlotState {
  kFree,      // not yet decided (or already committed)
  kFlushing,  // decided, its temporary waits for a flusher
  kReady,     // decided and, if it is to be replaced, its temporary is on disk
};

struct Slot {
  SlotState state = SlotState::kFree;
  // The file is to be replaced. If its temporary cannot be made, flushed or renamed,
  // the committer decides it again and replaces it on its own (see Redo).
  bool replace = false;
  FileOutcome outcome;
  FileFacts facts;
  FileOutcome writeFailed;
  FileOutcome journalFailed;
  std::string temporaryPath;  // kept past the rename, for the journal
  std::string writtenHash;    // of the new bytes, for the journal
  std::int64_t writtenSize = 0;
  std::int64_t journalRow = 0;
  // Set by the worker: the temporary is flushed with its whole file system by the
  // committer, with the group's others, in place of a flusher's flush of its own.
  bool flushWithFileSystem = false;
  // Set by the worker: the file has a temporary (its flusher may yet fail it). The
  // keeper keeps such originals while the temporaries may still be being flushed.
  bool hasTemporary = false;
  // The journal would not keep the original (and the run requires it): the file is
  // not replaced. Set by whoever keeps the group's originals, before the committer
  // takes the group.
  bool journalRefused = false;
  platform::FileIdentity identity;
  std::optional<platform::FileAt> file;  // where the file was read, in its open folder
  platform::Replacement replacement;     // Ok() while there is a temporary to rename
  // The original as the worker read it, held for the keeper, which hashes it
  // (MakeOriginalsReady) and compresses it with the group's others: that work then
  // runs beside the workers, not on them, which the serial run (one worker) feels
  // most.
  std::optional<platform::FileRead> original;
  // The original made ready for the journal from those bytes, so that the committer
  // only stores it; none for a large file, which the journal reads again when the
  // group is kept.
  std::optional<journal::KeptOriginal> kept;
  // The new bytes of a small file as the worker wrote them, held for the keeper,
  // which hashes them for the journal (MakeOriginalsReady): with one worker, hashing
  // what it writes was the journal's share of the worker's own time.
  std::optional<std::string> written;
  // What this slot counts of `keptBytes_`: its original's bytes, then its frame's.
  std::int64_t heldBytes = 0;
};

// Workers hold originals for the keeper only for files up to this size, and only
// while those waiting for their group take no more than the budget: the journal
// reads the rest again itself when their group is kept.
constexpr std::size_t kKeepOriginalUpTo = 1 << 20;
constexpr std::int64_t kKeptBudget = 16 << 20;
// New bytes held for the keeper to hash have a budget of their own, so that they
// never take the room of an original, which the journal would otherwise read again
// on the committer, after the group's flush.
constexpr std::int64_t kWrittenBudget = 16 << 20;
// Groups of at least this many files flush their temporaries' file systems once,
// where those flush whole, in place of each temporary on its own.
constexpr std::size_t kFlushFileSystemFrom = 8;

class Pipeline {
 public:
  Pipeline(const std::vector<std::string>& list, const std::string& folderReal,
           const std::string& target, RunWindow& window, std::stop_token stop,
           const PipelineOptions& options)
      : list_(list),
        folderReal_(folderReal),
        target_(target),
        window_(window),
        stopToken_(std::move(stop)),
        options_(options),
        // Open files: each worker has at most two while it reads or writes (the file
        // and its folder), and each file run ahead holds its temporary open until it
        // is flushed and its folder until it is renamed, so the run needs 2 * (jobs
        // + run-ahead) of them, and the files one group's renames replaced are held
        // until a flusher lets them go (at most half the run-ahead more, see below);
        // a worker is busy with two files of run-ahead, hence a sixth of the files
        // each. The rest of the process
        // (standard streams, the committer's folder and the file it decides again,
        // the record of the run) keeps the headroom.
        openFiles_(OpenFilesForRun(platform::OpenFileLimit())),
        jobs_(options.jobs == 0 ? 0 : std::clamp<std::size_t>(openFiles_ / 6, 1, options.jobs)),
        // Workers run at most this far ahead of the committer: enough to keep a
        // group, its successor's originals and the flushers busy, and a bounded
        // number of open temporaries.
        ahead_(std::clamp<std::size_t>(
            openFiles_ > 2 * jobs_ ? (openFiles_ - 2 * jobs_) * 2 / 5 : 0, 2,
            std::max(3 * std::max<std::size_t>(options.groupSize, 1), 2 * jobs_))),
        // A group is at most half the run-ahead, so that the next one is being decided.
        groupSize_(std::clamp<std::size_t>(options.groupSize, 1, ahead_ / 2)),
        // One flush of the whole file system costs about what one file's flush does:
        // it is worth it only for a group of many files.
        flushFileSystems_(!options.dryRun && groupSize_ >= kFlushFileSystemFrom),
        slots_(ahead_),
        keptEarly_((list.size() + groupSize_ - 1) / groupSize_, false),
        decidedIn_(keptEarly_.size(), 0),
        readyIn_(keptEarly_.size(), 0) {}

  PipelineResult Run();

 private:
  // Starts the workers, the flushers and the keeper; false when not one worker, or
  // not one flusher for a run that writes, could be started (those that were are
  // ended again).
  bool StartThreads(std::vector<std::thread>* threads);
  // The committer's wait for the next group: its end, or nothing on a stop.
  std::optional<std::size_t> AwaitGroup(bool* originalsKept);
  // Takes the group's files out of the ring once their entries are appended.
  void ReleaseGroup(std::size_t end);
  // Every file on the calling thread, one after another: how a run goes when no
  // thread can be started, or with no jobs asked for.
  PipelineResult RunAlone();
  static std::size_t OpenFilesForRun(std::size_t limit) {
    const std::size_t headroom = std::max<std::size_t>(32, limit / 8);
    return limit > headroom ? limit - headroom : 0;
  }
  bool Ending() const { return ending_.load() || stop_.load(); }
  Slot& SlotOf(std::size_t index) { return slots_[index % ahead_]; }
  void Work();
  void KeepAhead();
  // Drops a slot's held new bytes (see Slot::written) from the budget's count.
  void LetGoOfWritten(Slot& slot);
  std::size_t GroupLength(std::size_t index) const;
  bool MarkReady(std::size_t index, Slot& slot);
  void DecideOne(std::size_t index, Slot& slot, RunPlaces& places,
                 std::function<bool(std::int64_t)> admit);
  bool Admit(std::size_t index, std::int64_t size);
  void FlushTemporaries();
  // Flushes the file systems of the group's temporaries left to the committer, once
  // each, and closes those temporaries; one that cannot be is not renamed.
  void FlushFileSystems(std::size_t begin, std::size_t end);
  // Whether a flush of the whole failed on `device` earlier in the run (see
  // unflushable_): under the lock, or on the committer.
  bool Unflushable(std::uint64_t device) const {
    return std::find(unflushable_.begin(), unflushable_.end(), device) != unflushable_.end();
  }
  bool CommitGroup(std::size_t begin, std::size_t end, bool originalsKept);
  // Puts aside the group's files that are not to be renamed: those whose originals
  // were refused, those changed since they were read, and all of them when
  // `beforeGroupRename` turns the group down.
  void SettleGroup(std::size_t begin, std::size_t end, bool originalsKept);
  // Renames one settled file of a group; true when it was, with its folder noted.
  bool RenameInGroup(Slot& slot, std::vector<std::shared_ptr<const platform::OpenFolder>>* folders,
                     std::vector<platform::ReplacedFile>* replaced);
  bool LogSkipped(std::size_t before);
  void ReportProgress(std::size_t filesLogged);
  void KeepOriginals(std::size_t begin, std::size_t end, bool early);
  void MakeOriginalsReady(std::size_t begin, std::size_t end);
  void ForgetRows(std::size_t begin, std::size_t end);
  std::optional<FileOutcome> Redo(std::size_t index, FileFacts* facts);
  bool ReplaceAlone(const std::string& path, const platform::FileAt& file,
                    const FileDecision& decision, bool* journalFailed);
  void NotifyAll();
  // Ends every thread's wait for good.
  void EndThreads();

  const std::vector<std::string>& list_;
  const std::string& folderReal_;
  const std::string& target_;
  RunWindow& window_;
  // The run's stop request, and the flag it raises for the steps that look between
  // their parts; raising it also wakes every thread that waits (see Run).
  std::stop_token stopToken_;
  std::atomic<bool> stop_{false};
  const PipelineOptions& options_;
  const std::size_t openFiles_;
  const std::size_t jobs_;
  const std::size_t ahead_;
  const std::size_t groupSize_;
  const bool flushFileSystems_;

  std::mutex mutex_;
  std::condition_variable workerWake_;   // a claim or an admission may now succeed
  std::condition_variable flusherWake_;  // a temporary waits to be flushed, or files to be let go
  std::condition_variable committerWake_;
  std::vector<Slot> slots_;  // a ring: file i lives in slot i % ahead_
  std::size_t nextClaim_ = 0;
  std::set<std::size_t> waitingAdmit_;  // files waiting for room, in list order
  std::size_t committed_ = 0;
  std::int64_t inFlight_ = 0;
  std::deque<std::size_t> toFlush_;
  // Files replaced by a group's renames, let go of one by one by the flushers once
  // the group's folders are flushed, or by the committer before the next group's
  // renames if no flusher has yet (see CommitGroup): never more than one group's,
  // and one in each flusher's hands.
  std::vector<platform::ReplacedFile> toRelease_;
  // Devices whose flush of the whole failed in this run: the error is reported once,
  // to whichever group asked, and it may have been another group's temporaries that
  // failed; from then on each temporary on them is flushed on its own. Written by
  // the committer under the lock.
  std::vector<std::uint64_t> unflushable_;
  std::atomic<std::int64_t> keptBytes_{0};     // originals held in slots
  std::atomic<std::int64_t> writtenBytes_{0};  // new bytes held in slots
  std::atomic<bool> ending_{false};
  std::size_t nextSkipped_ = 0;                                              // the committer's own
  RunPlaces committerPlaces_{options_.where, folderReal_, options_.listed};  // the committer's own
  // With the journal, groups are fixed ([k * groupSize_, (k + 1) * groupSize_)), and
  // the keeper thread keeps each group's originals ahead of the committer: up to
  // `keptEnd_` every group is settled, each either kept (`keptEarly_`) or left for
  // the committer to keep itself.
  bool keeper_ = false;  // else the committer keeps every group's originals itself
  std::size_t keptEnd_ = 0;
  std::vector<bool> keptEarly_;
  std::condition_variable keeperWake_;
  // Per group (index / groupSize_): files decided, and files ready to be renamed.
  std::vector<std::size_t> decidedIn_;
  std::vector<std::size_t> readyIn_;
};

}  // namespace txtenc::pipeline_detail
