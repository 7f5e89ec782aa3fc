#include "batch/pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "batch/decide_file.h"
#include "batch/run_batch.h"
#include "batch/run_places.h"
#include "batch/stoppable_wait.h"
#include "journal/kill_points.h"
#include "journal/sha256.h"

namespace txtenc {
namespace {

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
  // The original, made ready for the journal by the worker from the bytes it read,
  // so that the committer only stores it; none for a large file, which the journal
  // reads again when the group is kept.
  std::optional<journal::KeptOriginal> kept;
};

// Originals are made ready on the workers only for files up to this size, and only
// while those waiting for their group take no more than the budget: the committer
// reads the rest again itself.
constexpr std::size_t kKeepOriginalUpTo = 1 << 20;
constexpr std::int64_t kKeptBudget = 16 << 20;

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
        // + run-ahead) of them; a worker is busy with two files of run-ahead, hence a
        // sixth of the files each. The rest of the process
        // (standard streams, the committer's folder and the file it decides again,
        // the record of the run) keeps the headroom.
        openFiles_(OpenFilesForRun(platform::OpenFileLimit())),
        jobs_(std::clamp<std::size_t>(openFiles_ / 6, 1, std::max<std::size_t>(options.jobs, 1))),
        // Workers run at most this far ahead of the committer: enough to keep a
        // group, its successor's originals and the flushers busy, and a bounded
        // number of open temporaries.
        ahead_(std::clamp<std::size_t>(
            openFiles_ > 2 * jobs_ ? (openFiles_ - 2 * jobs_) / 2 : 0, 2,
            std::max(3 * std::max<std::size_t>(options.groupSize, 1), 2 * jobs_))),
        // A group is at most half the run-ahead, so that the next one is being decided.
        groupSize_(std::clamp<std::size_t>(options.groupSize, 1, ahead_ / 2)),
        slots_(ahead_),
        keptEarly_((list.size() + groupSize_ - 1) / groupSize_, false),
        decidedIn_(keptEarly_.size(), 0),
        readyIn_(keptEarly_.size(), 0) {}

  PipelineResult Run();

 private:
  static std::size_t OpenFilesForRun(std::size_t limit) {
    const std::size_t headroom = std::max<std::size_t>(32, limit / 8);
    return limit > headroom ? limit - headroom : 0;
  }
  bool Ending() const { return ending_.load() || stop_.load(); }
  Slot& SlotOf(std::size_t index) { return slots_[index % ahead_]; }
  void Work();
  void KeepAhead();
  std::size_t GroupLength(std::size_t index) const;
  bool MarkReady(std::size_t index, Slot& slot);
  void DecideOne(std::size_t index, Slot& slot, RunPlaces& places);
  void FlushTemporaries();
  bool CommitGroup(std::size_t begin, std::size_t end, bool originalsKept);
  bool LogSkipped(std::size_t before);
  void ReportProgress(std::size_t filesLogged);
  void KeepOriginals(std::size_t begin, std::size_t end, bool early);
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

  std::mutex mutex_;
  std::condition_variable workerWake_;   // a claim or an admission may now succeed
  std::condition_variable flusherWake_;  // a temporary waits to be flushed
  std::condition_variable committerWake_;
  std::vector<Slot> slots_;  // a ring: file i lives in slot i % ahead_
  std::size_t nextClaim_ = 0;
  std::size_t nextAdmit_ = 0;
  std::size_t committed_ = 0;
  std::int64_t inFlight_ = 0;
  std::deque<std::size_t> toFlush_;
  std::atomic<std::int64_t> keptBytes_{0};  // compressed originals held in slots
  std::atomic<bool> ending_{false};
  std::size_t nextSkipped_ = 0;  // the committer's own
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

void Pipeline::NotifyAll() {
  workerWake_.notify_all();
  flusherWake_.notify_all();
  committerWake_.notify_all();
  keeperWake_.notify_all();
}

void Pipeline::EndThreads() {
  // Raised under the lock, as the stop is: a thread that has just found the flag
  // down and is about to wait would otherwise miss the notification and wait forever.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_.store(true);
  }
  NotifyAll();
}

// The keeper: each group's originals go into the journal, in one transaction, as
// soon as every file of the group is decided, while the committer is still renaming
// the group before (its flushes are mostly waiting on the disk). A group holding a
// file whose original the worker did not make ready (a large one) is left to the
// committer, which then reads it once the group's temporaries are on disk.
void Pipeline::KeepAhead() {
  for (std::size_t begin = 0; begin < list_.size(); begin += groupSize_) {
    const std::size_t end = std::min(begin + groupSize_, list_.size());
    {
      std::unique_lock<std::mutex> lock(mutex_);
      keeperWake_.wait(lock,
                       [&] { return Ending() || decidedIn_[begin / groupSize_] == end - begin; });
      if (Ending()) return;
    }
    // The fields read here were set by the workers before the slots left kFree; the
    // flushers touch only the temporaries, and the committer not this group yet.
    bool early = true;
    for (std::size_t i = begin; i < end && early; ++i) {
      const Slot& slot = SlotOf(i);
      if (slot.hasTemporary && !slot.kept) early = false;
    }
    if (early) KeepOriginals(begin, end, /*early=*/true);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      keptEarly_[begin / groupSize_] = early;
      keptEnd_ = end;
    }
    committerWake_.notify_one();
  }
}

void Pipeline::Work() {
  RunPlaces places(options_.where, folderReal_, options_.listed);
  for (;;) {
    std::size_t index = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      workerWake_.wait(lock, [&] {
        return Ending() || nextClaim_ >= list_.size() || nextClaim_ < committed_ + ahead_;
      });
      if (Ending() || nextClaim_ >= list_.size()) return;
      index = nextClaim_++;
    }
    // Admission in list order, within the cap on bytes in hand; a file larger than
    // the cap waits until it is alone.
    const std::int64_t size = platform::FileSizeOf(list_[index]);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      workerWake_.wait(lock, [&] {
        return Ending() || (nextAdmit_ == index &&
                            (inFlight_ == 0 || inFlight_ + size <= options_.bytesInFlight));
      });
      if (Ending()) return;
      ++nextAdmit_;
      inFlight_ += size;
    }
    workerWake_.notify_all();
    Slot decided;
    DecideOne(index, decided, places);
    bool toFlush = false;
    bool groupDecided = false;
    bool wakeCommitter = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      inFlight_ -= size;
      Slot& slot = SlotOf(index);
      slot = std::move(decided);
      toFlush = slot.replacement.Ok();
      if (toFlush) {
        slot.state = SlotState::kFlushing;
        toFlush_.push_back(index);
      } else {
        wakeCommitter = MarkReady(index, slot);
      }
      groupDecided = ++decidedIn_[index / groupSize_] == GroupLength(index);
    }
    workerWake_.notify_all();
    // Each wake-up costs a switch of threads: only those that can now go on are woken.
    if (toFlush) flusherWake_.notify_one();
    if (wakeCommitter) committerWake_.notify_one();
    if (groupDecided) keeperWake_.notify_one();
  }
}

std::size_t Pipeline::GroupLength(std::size_t index) const {
  const std::size_t begin = index / groupSize_ * groupSize_;
  return std::min(begin + groupSize_, list_.size()) - begin;
}

// Under the lock. Whether the committer should be woken: with the keeper, once the
// whole group is ready; without, for every file.
bool Pipeline::MarkReady(std::size_t index, Slot& slot) {
  slot.state = SlotState::kReady;
  return ++readyIn_[index / groupSize_] == GroupLength(index) || !keeper_;
}

void Pipeline::DecideOne(std::size_t index, Slot& slot, RunPlaces& places) {
  const std::string& path = list_[index];
  DecideOptions decide = options_.decide;
  decide.stop = &stop_;
  if (options_.journal != nullptr && !options_.dryRun) decide.keepOriginalUpTo = kKeepOriginalUpTo;
  FilePlace place = places.Find(index, path);
  FileDecision decision = DecideFile(path, place, target_, decide);
  // A stopped decision's entry is never appended: the committer sees the stop first.
  slot.outcome = std::move(decision.outcome);
  slot.facts = decision.facts;
  if (!decision.replace || decision.stopped || Ending()) return;
  const platform::FileAt& file = *place.file;
  if (options_.dryRun) {
    // The checks the write would make, so that the dry run logs what a real run would.
    if (!platform::CanReplaceFileContents(file, &decision.identity)) {
      slot.outcome = std::move(decision.writeFailed);
    }
    return;
  }
  slot.writeFailed = std::move(decision.writeFailed);
  slot.journalFailed = std::move(decision.journalFailed);
  slot.identity = decision.identity;
  platform::TemporaryChoice choice;
  if (options_.journal != nullptr || options_.journalRequired) {
    // The temporary's name is in the journal before the temporary exists.
    std::optional<std::string> name =
        options_.journal != nullptr ? options_.journal->TemporaryFor(list_, index) : std::nullopt;
    if (name) {
      choice.name = std::move(*name);
    } else if (options_.journalRequired) {
      slot.outcome = slot.journalFailed;
      return;
    }
  }
  slot.replace = true;
  try {
    slot.replacement =
        platform::PrepareReplacement(file, decision.bytes, &decision.identity, choice, &stop_);
  } catch (const std::bad_alloc&) {
    slot.replacement = platform::Replacement();
  }
  if (!slot.replacement.Ok()) slot.outcome = slot.writeFailed;
  slot.temporaryPath = slot.replacement.TempPath();
  slot.hasTemporary = slot.replacement.Ok();
  if (slot.hasTemporary) slot.file = std::move(place.file);
  if (options_.journal != nullptr && slot.replacement.Ok()) {
    // Here, on a worker, while the bytes are at hand.
    slot.writtenHash = journal::Sha256(decision.bytes);
    slot.writtenSize = static_cast<std::int64_t>(decision.bytes.size());
    const auto originalSize = static_cast<std::int64_t>(decision.original.bytes.size());
    if (decision.original.status != platform::ReadStatus::kMissing &&
        keptBytes_.load() + originalSize <= kKeptBudget) {
      std::string why;
      slot.kept = journal::PrepareOriginal(*slot.file, decision.original, &why);
      if (slot.kept) keptBytes_ += static_cast<std::int64_t>(slot.kept->frame.size());
    }
  }
}

void Pipeline::FlushTemporaries() {
  for (;;) {
    std::size_t index = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      flusherWake_.wait(lock, [&] { return Ending() || !toFlush_.empty(); });
      if (Ending()) return;
      index = toFlush_.front();
      toFlush_.pop_front();
    }
    // The slot is this flusher's alone until it is marked ready.
    Slot& slot = SlotOf(index);
    const bool flushed = slot.replacement.Flush();
    bool wakeCommitter = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!flushed) slot.outcome = slot.writeFailed;
      wakeCommitter = MarkReady(index, slot);
    }
    if (wakeCommitter) committerWake_.notify_one();
  }
}

bool Pipeline::CommitGroup(std::size_t begin, std::size_t end, bool originalsKept) {
  if (!originalsKept) {
    // Files changed since they were read are put aside first (below), so that
    // keeping the others' originals does not fail on them.
    for (std::size_t i = begin; i < end; ++i) {
      Slot& slot = SlotOf(i);
      if (slot.replacement.Ok() && !slot.replacement.StillCurrent()) slot.replacement.Discard();
    }
    KeepOriginals(begin, end, /*early=*/false);
  }
  for (std::size_t i = begin; i < end; ++i) {
    Slot& slot = SlotOf(i);
    if (!slot.journalRefused || !slot.replacement.Ok()) continue;
    if (!slot.replacement.StillCurrent()) {
      // Changed since it was read (an earlier rename under another name): decided
      // again in its turn, as the serial run would read it only now.
      slot.replacement.Discard();
      continue;
    }
    slot.replacement.Discard();
    slot.replace = false;  // not tried again without its original kept
    slot.outcome = slot.journalFailed;
  }
  std::vector<GroupFile> renames;
  for (std::size_t i = begin; i < end; ++i) {
    Slot& slot = SlotOf(i);
    if (!slot.replacement.Ok()) continue;
    if (!slot.replacement.StillCurrent()) {
      // Changed since it was read, most often by an earlier rename of this run under
      // another name: its rename would be refused, and keeping its original would
      // fail the whole group. It is decided again in its turn (see Redo).
      slot.replacement.Discard();
      continue;
    }
    renames.push_back({list_[i], slot.replacement, slot.identity});
  }
  if (!renames.empty() && options_.beforeGroupRename && !options_.beforeGroupRename(renames)) {
    for (std::size_t i = begin; i < end; ++i) {
      Slot& slot = SlotOf(i);
      if (!slot.replacement.Ok()) continue;
      slot.replacement.Discard();
      slot.replace = false;  // refused: not tried again either
      slot.outcome = slot.writeFailed;
    }
  }
  // Each entry follows its own rename at once, so that a stop leaves at most the
  // file in hand replaced without its entry, as in the serial run; the folders are
  // flushed once the group is through (or stopped), before anything else happens.
  bool whole = true;
  std::vector<std::shared_ptr<const platform::OpenFolder>> folders;
  for (std::size_t i = begin; i < end; ++i) {
    if (stop_.load()) {
      whole = false;  // nothing more is replaced or appended
      break;
    }
    if (!LogSkipped(i)) {
      whole = false;
      break;
    }
    Slot& slot = SlotOf(i);
    if (slot.replacement.Ok()) {
      const bool renamed = slot.replacement.Commit();
      if (renamed) journal::ReachKillPoint(journal::KillPoint::kAfterRename);
      if (slot.journalRow != 0) {
        options_.journal->AfterGroupReplace(slot.journalRow, slot.temporaryPath, renamed,
                                            slot.replacement.WrittenIdentity());
        slot.journalRow = 0;
      }
      if (renamed) {
        if (options_.decide.keepDate && slot.file) RestoreReadTime(*slot.file, slot.identity);
        if (std::find(folders.begin(), folders.end(), slot.replacement.OpenFolderOf()) ==
            folders.end()) {
          folders.push_back(slot.replacement.OpenFolderOf());
        }
        slot.replace = false;
      }
    }
    if (slot.replace) {
      // Its record from the group goes first: the file is kept anew if it is replaced.
      if (slot.journalRow != 0) {
        options_.journal->AfterGroupReplace(slot.journalRow, slot.temporaryPath, false, {});
        slot.journalRow = 0;
      }
      std::optional<FileOutcome> outcome = Redo(i, &slot.facts);
      if (!outcome) {
        whole = false;
        break;
      }
      slot.outcome = std::move(*outcome);
    }
    if (stop_.load()) {
      whole = false;
      break;
    }
    window_.AppendOutcome(slot.outcome, slot.facts);
    ReportProgress(i + 1);
  }
  for (const auto& folder : folders) folder->Flush();
  if (!folders.empty()) journal::ReachKillPoint(journal::KillPoint::kAfterFolderFlush);
  ForgetRows(begin, end);
  return whole;
}

// The records of files kept but not renamed (put aside, failed or stopped) go, once
// their temporaries are gone: a record's temporary is forgotten with it, and one
// still on disk and no longer recorded would outlive a crash.
void Pipeline::ForgetRows(std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end && options_.journal != nullptr; ++i) {
    Slot& slot = SlotOf(i);
    if (slot.journalRow == 0) continue;
    slot.replacement.Discard();
    options_.journal->AfterGroupReplace(slot.journalRow, slot.temporaryPath, false, {});
    slot.journalRow = 0;
  }
}

// Every entry counts, the search's own included: `filesLogged` list entries and the
// skipped items logged so far, out of both.
void Pipeline::ReportProgress(std::size_t filesLogged) {
  if (!options_.progress) return;
  const std::size_t skippedTotal = options_.skipped != nullptr ? options_.skipped->size() : 0;
  options_.progress(filesLogged + nextSkipped_, list_.size() + skippedTotal);
}

bool Pipeline::LogSkipped(std::size_t before) {
  const std::vector<SkippedItem>* skipped = options_.skipped;
  while (skipped != nullptr && nextSkipped_ < skipped->size() &&
         (*skipped)[nextSkipped_].listedBefore <= before) {
    if (stop_.load()) return false;
    window_.AppendOutcome(SkippedOutcome((*skipped)[nextSkipped_]), FileFacts{});
    ++nextSkipped_;
    ReportProgress(before);
  }
  return !stop_.load();
}

// Keeps the originals of the group's files that have temporaries, in one
// transaction. Early, while the temporaries may still be being flushed, every such
// file counts (one whose flush fails loses its record again); later, only those
// still to be renamed.
void Pipeline::KeepOriginals(std::size_t begin, std::size_t end, bool early) {
  if (options_.journal == nullptr) return;
  std::vector<journal::GroupEntry> group;
  std::vector<std::size_t> indexes;
  for (std::size_t i = begin; i < end; ++i) {
    Slot& slot = SlotOf(i);
    if (!(early ? slot.hasTemporary : slot.replacement.Ok())) continue;
    group.push_back({list_[i], slot.temporaryPath, slot.identity, slot.writtenHash,
                     slot.writtenSize, slot.kept ? &*slot.kept : nullptr, slot.file});
    indexes.push_back(i);
  }
  if (group.empty()) return;
  std::vector<std::int64_t> rows;
  // Workers may run this far ahead before the next group is kept: their
  // temporaries' names are noted in the same commit.
  const journal::NamesAhead namesAhead{&list_, std::min(end + ahead_, list_.size())};
  if (options_.journal->KeepGroup(group, &rows, nullptr, namesAhead)) {
    for (std::size_t k = 0; k < indexes.size(); ++k) SlotOf(indexes[k]).journalRow = rows[k];
    return;
  }
  if (!options_.journalRequired) return;  // the window's way: replace all the same
  for (std::size_t i : indexes) SlotOf(i).journalRefused = true;
}

// A file whose temporary could not be made, flushed or renamed is decided again and
// replaced as the serial run does it, now that every file before it is renamed. Most
// often it was read before an earlier file was renamed and is that same file by
// another name (a hard link, a link to it, a linked folder): the file it saw is gone
// or changed, so its replacement was rightly refused, and the serial run would have
// read it only now. A file that cannot be written fails again here, with the entry
// the serial run gives it. Nothing when the stop comes before the write.
std::optional<FileOutcome> Pipeline::Redo(std::size_t index, FileFacts* facts) {
  const std::string& path = list_[index];
  try {
    const FilePlace place = committerPlaces_.Find(index, path);
    FileDecision decision = DecideFile(path, place, target_, options_.decide);
    *facts = decision.facts;
    if (!decision.replace) return std::move(decision.outcome);
    if (stop_.load()) return std::nullopt;
    bool journalFailed = false;
    if (ReplaceAlone(path, *place.file, decision, &journalFailed)) {
      if (options_.decide.keepDate) RestoreReadTime(*place.file, decision.identity);
      return std::move(decision.outcome);
    }
    return std::move(journalFailed ? decision.journalFailed : decision.writeFailed);
  } catch (const std::bad_alloc&) {
    return FileOutcome::LeftAlone("文件无法读取", path);  // as the serial run
  }
}

// One replacement on its own: with the journal, its original kept first, file by
// file as in the serial run; without, offered to `beforeGroupRename` as a group of
// one.
bool Pipeline::ReplaceAlone(const std::string& path, const platform::FileAt& file,
                            const FileDecision& decision, bool* journalFailed) {
  if (options_.journal != nullptr) {
    std::string journalError;
    if (journal::ReplaceKeepingOriginal(options_.journal, file, decision.bytes, &decision.identity,
                                        &journalError)) {
      return true;
    }
    if (journalError.empty()) return false;
    if (options_.journalRequired) {
      *journalFailed = true;
      return false;
    }
    // The window's way: replace all the same, without an undo for this file.
  } else if (options_.journalRequired) {
    *journalFailed = true;
    return false;
  }
  platform::Replacement replacement =
      platform::PrepareReplacement(file, decision.bytes, &decision.identity);
  if (!replacement.Ok() || !replacement.Flush()) return false;
  if (options_.beforeGroupRename) {
    const GroupFile alone{path, replacement, decision.identity};
    if (!options_.beforeGroupRename(std::span<const GroupFile>(&alone, 1))) return false;
  }
  if (!replacement.Commit()) return false;
  replacement.OpenFolderOf()->Flush();
  return true;
}

PipelineResult Pipeline::Run() {
  // The stop wakes the waits at once. Taking the lock between raising the flag and
  // notifying means no thread can be between its look at the flag and its wait.
  // Nothing that may request the stop (the window's appends, the progress) is called
  // with the lock held.
  std::stop_callback wakeOnStop(stopToken_, [this] {
    stop_.store(true);
    { std::lock_guard<std::mutex> lock(mutex_); }
    NotifyAll();
  });
  std::vector<std::thread> threads;
  // Settled before any thread starts: the workers and flushers look at it (MarkReady).
  keeper_ = options_.journal != nullptr && !options_.dryRun;
  const std::size_t flushers = options_.dryRun ? 0 : std::max<std::size_t>(options_.flushers, 1);
  std::size_t workers = 0;
  try {
    for (; workers < jobs_; ++workers) {
      threads.emplace_back([this] { Work(); });
    }
    for (std::size_t i = 0; i < flushers; ++i) threads.emplace_back([this] { FlushTemporaries(); });
    if (keeper_) threads.emplace_back([this] { KeepAhead(); });
  } catch (const std::system_error&) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      keeper_ = false;  // not started: the committer keeps the originals itself
    }
    // Run with the threads there are; without a worker or a flusher, not at all.
    if (workers == 0 || threads.size() == workers) {
      EndThreads();
      for (std::thread& t : threads) t.join();
      return PipelineResult::kNotStarted;
    }
  }

  PipelineResult result = PipelineResult::kCompleted;
  while (committed_ < list_.size()) {
    std::size_t end = committed_;
    // With the journal, each group costs one flush of the journal before its
    // renames: the committer takes whole groups (the workers can always run that far
    // ahead), so that the flushes stay few, and the keeper has mostly kept a group's
    // originals by the time the group before it is renamed.
    bool originalsKept = false;
    if (keeper_) {
      end = std::min(committed_ + groupSize_, list_.size());
      std::unique_lock<std::mutex> lock(mutex_);
      auto settled = [&] {
        return keptEnd_ >= end && readyIn_[committed_ / groupSize_] == end - committed_;
      };
      committerWake_.wait(lock, [&] { return stop_.load() || settled(); });
      if (stop_.load()) {
        result = PipelineResult::kStopped;
        break;
      }
      originalsKept = keptEarly_[committed_ / groupSize_];
    } else {
      std::unique_lock<std::mutex> lock(mutex_);
      committerWake_.wait(
          lock, [&] { return stop_.load() || SlotOf(committed_).state == SlotState::kReady; });
      if (options_.journal != nullptr) {
        // No keeper (its thread could not be started): whole groups all the same.
        const std::size_t want = std::min({groupSize_, ahead_, list_.size() - committed_});
        auto readyAhead = [&] {
          std::size_t n = 0;
          while (n < want && SlotOf(committed_ + n).state == SlotState::kReady) ++n;
          return n;
        };
        committerWake_.wait(lock, [&] { return stop_.load() || readyAhead() >= want; });
      }
      if (stop_.load()) {
        result = PipelineResult::kStopped;
        break;
      }
      while (end < list_.size() && end - committed_ < groupSize_ &&
             SlotOf(end).state == SlotState::kReady) {
        ++end;
      }
    }
    // The group's slots are the committer's alone now: workers never run a full
    // ring ahead, and flushers are done with ready slots.
    const bool whole = CommitGroup(committed_, end, originalsKept);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (std::size_t i = committed_; i < end; ++i) {
        Slot& slot = SlotOf(i);
        if (slot.kept) keptBytes_ -= static_cast<std::int64_t>(slot.kept->frame.size());
        slot = Slot();
      }
      committed_ = end;
    }
    workerWake_.notify_all();
    if (!whole || (options_.pauseAfterGroup.count() > 0 &&
                   WaitUnlessStopped(stopToken_, options_.pauseAfterGroup))) {
      result = PipelineResult::kStopped;
      break;
    }
  }
  EndThreads();
  for (std::thread& t : threads) t.join();
  // Originals kept for groups a stop left unrenamed: their records go.
  if (keeper_) ForgetRows(committed_, std::max(committed_, keptEnd_));
  if (result == PipelineResult::kCompleted && !LogSkipped(list_.size())) {
    result = PipelineResult::kStopped;
  }
  // Temporaries of files decided but not renamed are removed with their slots.
  slots_.clear();
  return result;
}

}  // namespace

PipelineResult RunPipeline(const std::vector<std::string>& list, const std::string& folderReal,
                           const std::string& target, RunWindow& window,
                           std::stop_token stop, const PipelineOptions& options) {
  Pipeline pipeline(list, folderReal, target, window, std::move(stop), options);
  return pipeline.Run();
}

}  // namespace txtenc
