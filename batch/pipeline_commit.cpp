// The committer's side of the pipeline: each group's originals kept, its files
// renamed and logged in list order, and the files decided again on its own thread.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "batch/decide_file.h"
#include "batch/pipeline_state.h"
#include "batch/run_batch.h"
#include "batch/stoppable_wait.h"
#include "journal/kill_points.h"

namespace txtenc::pipeline_detail {

void Pipeline::SettleGroup(std::size_t begin, std::size_t end, bool originalsKept) {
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
}

bool Pipeline::RenameInGroup(Slot& slot,
                             std::vector<std::shared_ptr<const platform::OpenFolder>>* folders,
                             std::vector<platform::ReplacedFile>* replaced) {
  platform::ReplacedFile old;
  const bool renamed = slot.replacement.Commit(&old);
  if (renamed) {
    replaced->push_back(std::move(old));
    journal::ReachKillPoint(journal::KillPoint::kAfterRename);
  }
  if (slot.journalRow != 0) {
    options_.journal->AfterGroupReplace(slot.journalRow, renamed,
                                        slot.replacement.WrittenIdentity());
    slot.journalRow = 0;
  }
  if (!renamed) return false;
  if (options_.decide.keepDate && slot.file) RestoreReadTime(*slot.file, slot.identity);
  if (std::find(folders->begin(), folders->end(), slot.replacement.OpenFolderOf()) ==
      folders->end()) {
    folders->push_back(slot.replacement.OpenFolderOf());
  }
  return true;
}

// Every temporary of the group is written by now: one flush of each file system
// they are on puts them all on disk, far cheaper than as many flushes of single files
// (each of which commits the file system's journal and empties the disk's cache).
// A temporary that cannot be flushed or closed is removed, and its file decided
// again in its turn, as when a flusher fails it; a failed flush of a file system
// (which may be another program's failed write) fails all of the group's
// temporaries on it, and each is then written and flushed on its own.
void Pipeline::FlushFileSystems(std::size_t begin, std::size_t end) {
  std::vector<std::pair<std::uint64_t, bool>> flushed;  // device, flushed
  for (std::size_t i = begin; i < end; ++i) {
    Slot& slot = SlotOf(i);
    if (!slot.flushWithFileSystem) continue;
    slot.flushWithFileSystem = false;
    const platform::OpenFolder& folder = *slot.replacement.OpenFolderOf();
    const std::uint64_t device = folder.id().device;
    auto it = std::find_if(flushed.begin(), flushed.end(),
                           [&](const auto& f) { return f.first == device; });
    if (it == flushed.end()) {
      // Once a flush of the whole has failed on a device, none stands for its files
      // any more (the error was told once, perhaps for this group's temporaries).
      const bool failedBefore = Unflushable(device);
      const bool ok = !failedBefore && folder.FlushFileSystem();
      if (!ok && !failedBefore) {
        std::lock_guard<std::mutex> lock(mutex_);
        unflushable_.push_back(device);
      }
      flushed.emplace_back(device, ok);
      it = std::prev(flushed.end());
    }
    if (!(it->second && slot.replacement.CloseAfterFileSystemFlush())) {
      slot.replacement.Discard();
      slot.outcome = slot.writeFailed;
    }
  }
}

bool Pipeline::CommitGroup(std::size_t begin, std::size_t end, bool originalsKept) {
  FlushFileSystems(begin, end);  // with the keeper, already done while it kept the group
  {
    // The files the group before replaced, if the flushers have not let them all go
    // yet: so that no more than one group's are ever held. Taken only now, after the
    // flush, so that the flushers have had that long to free them side by side.
    std::vector<platform::ReplacedFile> late;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      late.swap(toRelease_);
    }
  }
  SettleGroup(begin, end, originalsKept);
  // Each entry follows its own rename at once, so that a stop leaves at most the
  // file in hand replaced without its entry, as in the serial run; the folders are
  // flushed once the group is through (or stopped), before anything else happens.
  bool whole = true;
  std::vector<std::shared_ptr<const platform::OpenFolder>> folders;
  // The files the renames replace are freed by a flusher, not here: freeing a file
  // can wait on the disk (some file systems tell it at once which blocks are free),
  // and the renames of a group go one after another.
  std::vector<platform::ReplacedFile> replaced;
  for (std::size_t i = begin; i < end; ++i) {
    if (stop_.load() || !LogSkipped(i)) {
      whole = false;  // nothing more is replaced or appended
      break;
    }
    Slot& slot = SlotOf(i);
    if (slot.replacement.Ok() && RenameInGroup(slot, &folders, &replaced)) slot.replace = false;
    if (slot.replace) {
      // Its record from the group goes first: the file is kept anew if it is replaced.
      if (slot.journalRow != 0) {
        options_.journal->AfterGroupReplace(slot.journalRow, false, {});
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
  // Freed only after the folders' flush, never before the renames that replaced them.
  if (!replaced.empty()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (platform::ReplacedFile& file : replaced) toRelease_.push_back(std::move(file));
    }
    // Every flusher: freeing a file waits on the disk, and many wait at once.
    flusherWake_.notify_all();
  }
  ForgetRows(begin, end);
  return whole;
}

// The records of files kept but not renamed (put aside, failed or stopped) go, once
// their temporaries are gone.
void Pipeline::ForgetRows(std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end && options_.journal != nullptr; ++i) {
    Slot& slot = SlotOf(i);
    if (slot.journalRow == 0) continue;
    slot.replacement.Discard();
    options_.journal->AfterGroupReplace(slot.journalRow, false, {});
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
  MakeOriginalsReady(begin, end);
  // Once the group is kept (or refused), what its slots hold of their originals is of
  // no more use: it goes now, not when the group is renamed, so that the budget
  // makes room for the groups being decided.
  struct LetGo {
    Pipeline& pipeline;
    std::size_t begin, end;
    ~LetGo() {
      for (std::size_t i = begin; i < end; ++i) {
        Slot& slot = pipeline.SlotOf(i);
        pipeline.keptBytes_ -= slot.heldBytes;
        slot.heldBytes = 0;
        slot.kept.reset();
      }
    }
  } letGo{*this, begin, end};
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
  // Workers may run this far ahead before the next group is kept: the folders of
  // their temporaries are noted in the same commit.
  const journal::FoldersAhead foldersAhead{&list_, std::min(end + ahead_, list_.size())};
  if (options_.journal->KeepGroup(group, &rows, nullptr, foldersAhead)) {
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
//
// Without threads (RunAlone), every file goes this way; a dry run then makes the
// write's checks instead of writing.
std::optional<FileOutcome> Pipeline::Redo(std::size_t index, FileFacts* facts) {
  const std::string& path = list_[index];
  try {
    const FilePlace place = committerPlaces_.Find(index, path);
    DecideOptions decide = options_.decide;
    decide.stop = &stop_;
    FileDecision decision = DecideFile(path, place, target_, decide);
    if (decision.stopped || stop_.load()) return std::nullopt;
    *facts = decision.facts;
    if (!decision.replace) return std::move(decision.outcome);
    if (options_.dryRun) {
      return std::move(platform::CanReplaceFileContents(*place.file, &decision.identity)
                           ? decision.outcome
                           : decision.writeFailed);
    }
    bool journalFailed = false;
    if (ReplaceAlone(path, *place.file, decision, &journalFailed)) {
      if (options_.decide.keepDate) RestoreReadTime(*place.file, decision.identity);
      return std::move(decision.outcome);
    }
    if (stop_.load()) return std::nullopt;  // abandoned for the stop: no entry
    return std::move(journalFailed ? decision.journalFailed : decision.writeFailed);
  } catch (const std::bad_alloc&) {
    return FileOutcome::LeftAlone(Reason::kUnreadable, path);  // as the serial run
  }
}

PipelineResult Pipeline::RunAlone() {
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (!LogSkipped(i)) return PipelineResult::kStopped;
    FileFacts facts;
    const std::optional<FileOutcome> outcome = Redo(i, &facts);
    if (!outcome || stop_.load()) return PipelineResult::kStopped;
    window_.AppendOutcome(*outcome, facts);
    ReportProgress(i + 1);
    if (options_.pauseAfterGroup.count() > 0 &&
        WaitUnlessStopped(stopToken_, options_.pauseAfterGroup)) {
      return PipelineResult::kStopped;
    }
  }
  return LogSkipped(list_.size()) ? PipelineResult::kCompleted : PipelineResult::kStopped;
}

// One replacement on its own: with the journal, its original kept first, file by
// file as in the serial run; without, offered to `beforeGroupRename` as a group of
// one.
bool Pipeline::ReplaceAlone(const std::string& path, const platform::FileAt& file,
                            const FileDecision& decision, bool* journalFailed) {
  if (options_.journal != nullptr) {
    std::string journalError;
    // Made bytes are made twice here, to be hashed and to be written; the stop is
    // seen between the pieces of either.
    if (journal::ReplaceKeepingOriginal(options_.journal, file, decision.NewBytes(&stop_),
                                        &decision.identity, &journalError, &stop_)) {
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
      platform::PrepareReplacement(file, decision.NewBytes(&stop_), &decision.identity, {}, &stop_);
  if (!replacement.Ok() || !replacement.Flush() || stop_.load()) return false;
  if (options_.beforeGroupRename) {
    const GroupFile alone{path, replacement, decision.identity};
    if (!options_.beforeGroupRename(std::span<const GroupFile>(&alone, 1))) return false;
  }
  if (!replacement.Commit()) return false;
  replacement.OpenFolderOf()->Flush();
  return true;
}

}  // namespace txtenc::pipeline_detail
