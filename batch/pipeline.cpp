#include "batch/pipeline.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "batch/decide_file.h"
#include "batch/pipeline_state.h"
#include "batch/stoppable_wait.h"
#include "journal/sha256.h"

namespace txtenc::pipeline_detail {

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
// the group before (its flushes are mostly waiting on the disk). The keeper also
// hashes the originals the workers held for it (even for a group it leaves to the
// committer), and compresses them together as it keeps them. A group holding a file
// whose original the worker did not hold (a large one) is left to the committer,
// which then reads it once the group's temporaries are on disk.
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
    MakeOriginalsReady(begin, end);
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
    // Admitted once its size is known, as it is opened (see Admit); a file that is
    // never read takes no room.
    std::int64_t size = 0;
    bool admitted = false;
    Slot decided;
    DecideOne(index, decided, places, [&](std::int64_t opened) {
      size = opened;
      admitted = Admit(index, size);
      return admitted;
    });
    if (!admitted && Ending()) return;
    // Asked before the lock: the first time for a device it reads the mount table.
    const platform::OpenFolder* folder =
        decided.replacement.Ok() ? decided.replacement.OpenFolderOf().get() : nullptr;
    const bool flushesWhole = flushFileSystems_ && folder != nullptr && folder->FlushesWhole();
    bool toFlush = false;
    bool groupDecided = false;
    bool wakeCommitter = false;
    bool wakeWorkers = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      inFlight_ -= size;
      Slot& slot = SlotOf(index);
      slot = std::move(decided);
      toFlush = slot.replacement.Ok();
      if (toFlush && flushesWhole && !Unflushable(folder->id().device)) {
        slot.flushWithFileSystem = true;
        toFlush = false;
      }
      if (toFlush) {
        slot.state = SlotState::kFlushing;
        toFlush_.push_back(index);
      } else {
        wakeCommitter = MarkReady(index, slot);
      }
      groupDecided = ++decidedIn_[index / groupSize_] == GroupLength(index);
      wakeWorkers = size > 0 && !waitingAdmit_.empty();
    }
    // Each wake-up costs a switch of threads: only those that can now go on are woken
    // (a claim waits for the committer, not for this).
    if (wakeWorkers) workerWake_.notify_all();
    if (toFlush) flusherWake_.notify_one();
    if (wakeCommitter) committerWake_.notify_one();
    if (groupDecided) keeperWake_.notify_one();
  }
}

// Admission within the cap on bytes in hand. A file that fits goes at once; one that
// does not waits for room (a file larger than the cap, until it is alone), and every
// later file waits behind it, so that a large file is never passed over for good.
// False when the run is ending.
bool Pipeline::Admit(std::size_t index, std::int64_t size) {
  bool wakeNext = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    auto fits = [&] { return inFlight_ == 0 || inFlight_ + size <= options_.bytesInFlight; };
    if (!fits() || (!waitingAdmit_.empty() && *waitingAdmit_.begin() < index)) {
      waitingAdmit_.insert(index);
      workerWake_.wait(lock,
                       [&] { return Ending() || (*waitingAdmit_.begin() == index && fits()); });
      waitingAdmit_.erase(index);
      wakeNext = !waitingAdmit_.empty();  // the next in line may fit beside this one
    }
    if (Ending()) return false;
    inFlight_ += size;
  }
  if (wakeNext) workerWake_.notify_all();
  return true;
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

void Pipeline::DecideOne(std::size_t index, Slot& slot, RunPlaces& places,
                         std::function<bool(std::int64_t)> admit) {
  const std::string& path = list_[index];
  DecideOptions decide = options_.decide;
  decide.stop = &stop_;
  decide.admit = std::move(admit);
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
  if (options_.journal != nullptr || options_.journalRequired) {
    // The temporary's folder is in the journal before the temporary exists there.
    const bool noted =
        options_.journal != nullptr &&
        options_.journal->ReadyForTemporaryIn(
            file.folderPath, journal::FoldersAhead{&list_, std::min(index + ahead_, list_.size())});
    if (!noted && options_.journalRequired) {
      slot.outcome = slot.journalFailed;
      return;
    }
  }
  slot.replace = true;
  // The new bytes are hashed for the journal: the held bytes of a small file by the
  // keeper, beside the workers, while they wait for their group within the budget;
  // the others as they are written (made bytes are never held whole).
  const auto newSize = static_cast<std::int64_t>(decision.bytes.size());
  const bool holdWritten = options_.journal != nullptr && !decision.made &&
                           newSize <= static_cast<std::int64_t>(kKeepOriginalUpTo) &&
                           writtenBytes_.load() + newSize <= kWrittenBudget;
  std::optional<journal::Sha256Stream> hash;
  if (options_.journal != nullptr && !holdWritten) hash.emplace();
  const platform::Contents contents = decision.NewBytes(&stop_);
  const platform::Contents hashed(
      [&](const platform::Contents::Piece& piece) {
        return contents.Make([&](std::string_view part) {
          return (!hash || hash->Update(part)) && piece(part);
        });
      },
      contents.size());
  try {
    slot.replacement =
        platform::PrepareReplacement(file, hashed, &decision.identity, {}, &stop_);
  } catch (const std::bad_alloc&) {
    slot.replacement = platform::Replacement();
  }
  if (hash && slot.replacement.Ok()) {
    slot.writtenHash = hash->Digest();
    // Written but not hashed (no memory for the digest): not replaced, as any write
    // that fails.
    if (slot.writtenHash.empty()) slot.replacement.Discard();
  }
  if (!slot.replacement.Ok()) slot.outcome = slot.writeFailed;
  slot.temporaryPath = slot.replacement.TempPath();
  slot.hasTemporary = slot.replacement.Ok();
  if (slot.hasTemporary) slot.file = std::move(place.file);
  if (options_.journal != nullptr && slot.replacement.Ok()) {
    // Here, on a worker, while the bytes are at hand.
    slot.writtenSize = static_cast<std::int64_t>(contents.size());
    if (holdWritten) {
      slot.written = std::move(decision.bytes);
      writtenBytes_ += newSize;
    }
    const auto originalSize = static_cast<std::int64_t>(decision.original.bytes.size());
    if (decision.original.status != platform::ReadStatus::kMissing &&
        keptBytes_.load() + originalSize <= kKeptBudget) {
      slot.original = std::move(decision.original);
      slot.heldBytes = originalSize;
      keptBytes_ += originalSize;
    }
  }
}

// Hashes the new bytes and the originals the workers left in the group's slots, the
// originals ready to be kept in one frame with the group's others. On the keeper, or
// on the committer when there is none (for a slot already made ready, nothing is
// left to do); either way before the group's originals are kept, and while no worker
// touches these slots any more.
void Pipeline::MakeOriginalsReady(std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    Slot& slot = SlotOf(i);
    if (slot.written) {
      try {
        slot.writtenHash = journal::Sha256(*slot.written);
      } catch (const std::bad_alloc&) {
        slot.writtenHash.clear();  // the journal reads the temporary back to hash it
      }
      LetGoOfWritten(slot);
    }
    if (!slot.original) continue;
    std::string why;
    try {
      if (slot.file) {
        slot.kept = journal::PrepareOriginalToJoin(*slot.file, std::move(*slot.original), &why);
      }
    } catch (const std::bad_alloc&) {
      slot.kept.reset();  // no memory to hash it: the journal reads it again itself
    }
    slot.original.reset();
    const std::int64_t frame = slot.kept ? static_cast<std::int64_t>(slot.kept->frame.size()) : 0;
    keptBytes_ += frame - slot.heldBytes;
    slot.heldBytes = frame;
  }
}

void Pipeline::LetGoOfWritten(Slot& slot) {
  if (!slot.written) return;
  writtenBytes_ -= static_cast<std::int64_t>(slot.written->size());
  slot.written.reset();
}

void Pipeline::FlushTemporaries() {
  for (;;) {
    std::size_t index = 0;
    platform::ReplacedFile release;
    bool releasing = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      flusherWake_.wait(lock,
                        [&] { return Ending() || !toFlush_.empty() || !toRelease_.empty(); });
      if (Ending()) return;
      // One at a time, so that the committer can take the rest (see CommitGroup).
      if (!toRelease_.empty()) {
        release = std::move(toRelease_.back());
        toRelease_.pop_back();
        releasing = true;
      } else {
        index = toFlush_.front();
        toFlush_.pop_front();
      }
    }
    if (releasing) {
      release = platform::ReplacedFile();  // let go of, outside the lock
      continue;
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
bool Pipeline::StartThreads(std::vector<std::thread>* threads) {
  // Settled before any thread starts: the workers and flushers look at it (MarkReady).
  keeper_ = options_.journal != nullptr && !options_.dryRun;
  const std::size_t flushers = options_.dryRun ? 0 : std::max<std::size_t>(options_.flushers, 1);
  std::size_t workers = 0;
  try {
    for (; workers < jobs_; ++workers) threads->emplace_back([this] { Work(); });
    for (std::size_t i = 0; i < flushers; ++i) {
      threads->emplace_back([this] { FlushTemporaries(); });
    }
    if (keeper_) threads->emplace_back([this] { KeepAhead(); });
    return true;
  } catch (const std::system_error&) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      keeper_ = false;  // not started: the committer keeps the originals itself
    }
    // Run with the threads there are, if there is a worker and a flusher.
    if (workers > 0 && (threads->size() > workers || flushers == 0)) return true;
    EndThreads();
    for (std::thread& t : *threads) t.join();
    threads->clear();
    // The temporaries the workers made before the end go now, with their slots.
    slots_.clear();
    return false;
  }
}

std::optional<std::size_t> Pipeline::AwaitGroup(bool* originalsKept) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::size_t end = committed_;
  // With the journal, each group costs one flush of the journal before its renames:
  // the committer takes whole groups (the workers can always run that far ahead), so
  // that the flushes stay few, and the keeper has mostly kept a group's originals by
  // the time the group before it is renamed.
  if (keeper_) {
    end = std::min(committed_ + groupSize_, list_.size());
    committerWake_.wait(lock, [&] {
      return stop_.load() || readyIn_[committed_ / groupSize_] == end - committed_;
    });
    if (stop_.load()) return std::nullopt;
    // The group's temporaries go on disk while the keeper may still be keeping its
    // originals: both flushes mostly wait on the disk, and side by side they wait
    // once. The keeper does not touch what this flush does (the temporaries).
    lock.unlock();
    FlushFileSystems(committed_, end);
    lock.lock();
    committerWake_.wait(lock, [&] { return stop_.load() || keptEnd_ >= end; });
    if (stop_.load()) return std::nullopt;
    *originalsKept = keptEarly_[committed_ / groupSize_];
    return end;
  }
  committerWake_.wait(
      lock, [&] { return stop_.load() || SlotOf(committed_).state == SlotState::kReady; });
  if (options_.journal != nullptr || flushFileSystems_) {
    // No keeper (its thread could not be started, or no journal): whole groups all
    // the same, each with one flush of the journal or of the file systems.
    const std::size_t want = std::min({groupSize_, ahead_, list_.size() - committed_});
    auto readyAhead = [&] {
      std::size_t n = 0;
      while (n < want && SlotOf(committed_ + n).state == SlotState::kReady) ++n;
      return n;
    };
    committerWake_.wait(lock, [&] { return stop_.load() || readyAhead() >= want; });
  }
  if (stop_.load()) return std::nullopt;
  while (end < list_.size() && end - committed_ < groupSize_ &&
         SlotOf(end).state == SlotState::kReady) {
    ++end;
  }
  *originalsKept = false;
  return end;
}

void Pipeline::ReleaseGroup(std::size_t end) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = committed_; i < end; ++i) {
      Slot& slot = SlotOf(i);
      keptBytes_ -= slot.heldBytes;
      LetGoOfWritten(slot);
      slot = Slot();
    }
    committed_ = end;
  }
  workerWake_.notify_all();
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
  if (jobs_ == 0 || !StartThreads(&threads)) return RunAlone();

  PipelineResult result = PipelineResult::kCompleted;
  while (committed_ < list_.size()) {
    bool originalsKept = false;
    const std::optional<std::size_t> end = AwaitGroup(&originalsKept);
    if (!end) {
      result = PipelineResult::kStopped;
      break;
    }
    // The group's slots are the committer's alone now: workers never run a full
    // ring ahead, and flushers are done with ready slots.
    const bool whole = CommitGroup(committed_, *end, originalsKept);
    ReleaseGroup(*end);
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

}  // namespace txtenc::pipeline_detail

namespace txtenc {

PipelineResult RunPipeline(const std::vector<std::string>& list, const std::string& folderReal,
                           const std::string& target, RunWindow& window,
                           std::stop_token stop, const PipelineOptions& options) {
  pipeline_detail::Pipeline pipeline(list, folderReal, target, window, std::move(stop), options);
  return pipeline.Run();
}

}  // namespace txtenc
