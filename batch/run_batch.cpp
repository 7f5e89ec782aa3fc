#include "batch/run_batch.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "batch/decide_file.h"
#include "batch/leftover_sweep.h"
#include "batch/pipeline.h"
#include "batch/run_places.h"
#include "batch/stoppable_wait.h"
#include "discovery/list_arguments.h"
#include "discovery/search_files.h"
#include "platform/file_status.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace txtenc {
namespace {

// The journal as one run uses it.
struct RunJournal {
  std::unique_ptr<journal::Journal> own;  // opened by the run itself (the window's way)
  std::unique_ptr<journal::RunRecorder> recorder;
  // The journal was asked for (the command line): no file may be replaced without
  // its original kept.
  bool required = false;
};

// Opens the run's record once the folder and the target are known. False when
// another run or undo works on the folder: this run must not start.
bool StartJournal(RunJournal& rj, const BatchOptions& options, const std::string& folderReal,
                  const std::string& target) {
  if (options.noJournal || options.dryRun) return true;
  journal::Journal* j = options.journal;
  rj.required = j != nullptr;
  if (j == nullptr) {
    // The window runs as it always has when the journal cannot be had.
    rj.own = journal::Journal::Open(journal::DefaultJournalPath(), nullptr);
    j = rj.own.get();
  }
  if (j == nullptr) return true;
  if (!j->HoldTree(folderReal, nullptr)) return false;
  rj.recorder = j->BeginRun(options.face, folderReal, target, nullptr);
  return true;
}

// Replaces the file, keeping its original in the run's journal first.
bool Replace(RunJournal& rj, const platform::FileAt& file, const std::string& bytes,
             const platform::FileIdentity& identity, const std::atomic<bool>& stop,
             bool* journalFailed) {
  auto replaceAlone = [&] {
    platform::ReplaceOptions options;
    options.expected = &identity;
    options.stop = &stop;
    return platform::ReplaceFileContents(file, bytes, options);
  };
  if (!rj.recorder) {
    if (rj.required) {
      *journalFailed = true;
      return false;
    }
    return replaceAlone();
  }
  std::string journalError;
  const bool replaced = journal::ReplaceKeepingOriginal(rj.recorder.get(), file, bytes, &identity,
                                                        &journalError, &stop);
  if (!replaced && !journalError.empty()) {
    if (rj.required) {
      *journalFailed = true;
      return false;
    }
    // The window replaces the file all the same, as when the journal cannot be
    // opened: it runs as it always has, without an undo for this file.
    return replaceAlone();
  }
  return replaced;
}

// Decides one file and, unless told not to, carries the decision out; returns its
// outcome, or nothing when the stop came before the entry was due. A dry run makes
// every check the write would make before writing, so that it logs what the real
// run would.
std::optional<FileOutcome> HandleFile(const std::string& path, const FilePlace& place,
                                      const std::string& target, const std::atomic<bool>& stop,
                                      const BatchOptions& options, RunJournal& rj,
                                      FileFacts* facts) {
  DecideOptions decide = options.decide;
  decide.stop = &stop;
  FileDecision decision = DecideFile(path, place, target, decide);
  if (decision.stopped || stop.load()) return std::nullopt;
  *facts = decision.facts;
  if (decision.replace) {
    bool journalFailed = false;
    const bool written =
        options.dryRun
            ? platform::CanReplaceFileContents(*place.file, &decision.identity)
            : Replace(rj, *place.file, decision.bytes, decision.identity, stop, &journalFailed);
    if (written && !options.dryRun && options.decide.keepDate) {
      RestoreReadTime(*place.file, decision.identity);
    }
    if (stop.load()) return std::nullopt;  // written or abandoned: either way, no entry
    if (!written) {
      return std::move(journalFailed ? decision.journalFailed : decision.writeFailed);
    }
  }
  return std::move(decision.outcome);
}

}  // namespace

FileOutcome SkippedOutcome(const SkippedItem& item) {
  switch (item.reason) {
    case SkipReason::kFolderUnreadable:
      return FileOutcome::LeftAlone("文件目录无法读取", item.path);
    case SkipReason::kPathTooLong:
      return FileOutcome::LeftAlone("路径过长", item.path);
    case SkipReason::kLinkOutside:
      return FileOutcome::LeftAlone("链接指向文件目录之外", item.path);
    case SkipReason::kLinkLoop:
      return FileOutcome::LeftAlone("链接循环", item.path);
    case SkipReason::kDanglingLink:
      return FileOutcome::LeftAlone("链接目标不存在", item.path);
    case SkipReason::kNotRegularFile:
      return FileOutcome::LeftAlone("不是普通文件", item.path);
    case SkipReason::kFolderChanged:
      return FileOutcome::LeftAlone(kFolderChangedReason, item.path);
  }
  return FileOutcome::LeftAlone("文件无法读取", item.path);
}

void RunBatch(const RunRequest& request, RunWindow& window, std::stop_token stopToken,
              const BatchOptions& options) {
  // The search, the decisions and the writes look at a flag between their steps; the
  // request raises it at once, from whichever thread makes it.
  std::atomic<bool> stop{false};
  std::stop_callback raise(stopToken, [&stop] { stop.store(true); });
  ListedRun listed;
  if (options.arguments.empty()) {
    const std::string& folder = request.folder;
    if (folder.empty()) {
      // An empty folder text must not mean the root of the file system.
      window.AppendLog(log_text::kChooseFolder);
      return;
    }
    if (!platform::IsFolder(folder)) {
      window.AppendLog(log_text::kNoSuchFolder + folder);
      return;
    }
    listed = ListFolder(folder, stop);
  } else {
    listed = ListArguments(options.arguments, options.names, stop);
  }
  if (stop.load()) return;
  const TextList& list = listed.list;
  const std::vector<SkippedItem>& skipped = listed.skipped;
  const std::string target = TargetName(request.target);
  RunJournal rj;
  const std::string journalFolder = listed.CommonFolder();
  if (!StartJournal(rj, options, journalFolder, target)) {
    window.AppendLog(log_text::kFolderBusy + journalFolder);
    return;
  }
  // What a run killed part way left behind goes before this run makes its own.
  if (!options.dryRun) SweepLeftTemporaries(listed);

  // Every run goes through the pipeline. The window's, with the pause between
  // files, takes one file per group, so that each file is replaced, logged and
  // followed by the pause before the next, as the user watches; a run without the
  // pause keeps its originals by groups and flushes its temporaries together.
  {
    PipelineOptions parallel;
    parallel.jobs = options.jobs;
    if (options.pauseBetweenFiles) {
      parallel.groupSize = 1;
      parallel.pauseAfterGroup = std::chrono::milliseconds(10);
    }
    parallel.dryRun = options.dryRun;
    parallel.decide = options.decide;
    parallel.progress = options.progress;
    parallel.journal = rj.recorder.get();
    parallel.journalRequired = rj.required;
    parallel.skipped = &skipped;
    parallel.listed = &listed;
    const PipelineResult result =
        RunPipeline(list, listed.FolderRealOf(0), target, window, stopToken, parallel);
    if (result == PipelineResult::kStopped || stop.load()) return;
    if (result == PipelineResult::kCompleted) {
      if (rj.recorder) rj.recorder->Finish(journal::Outcome::kFinished);
      window.AppendLog(log_text::kDone);
      return;
    }
    // No thread could be started: the serial run below does the same work, one
    // file after another on this thread.
  }

  std::size_t nextSkipped = 0;
  // Every entry counts, the search's own included, so that the count ends where the
  // run's own count of entries does.
  auto reportProgress = [&](std::size_t filesLogged) {
    if (options.progress) options.progress(filesLogged + nextSkipped, list.size() + skipped.size());
  };
  // The entries of what the search left out before list entry `before`.
  auto logSkipped = [&](std::size_t before) {
    while (nextSkipped < skipped.size() && skipped[nextSkipped].listedBefore <= before) {
      if (stop.load()) return false;
      window.AppendOutcome(SkippedOutcome(skipped[nextSkipped]), FileFacts{});
      ++nextSkipped;
      reportProgress(before);
    }
    return !stop.load();
  };
  RunPlaces places(nullptr, listed.FolderRealOf(0), &listed);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!logSkipped(i)) return;
    const std::string& path = list[i];
    std::optional<FileOutcome> outcome;
    FileFacts facts;
    try {
      outcome = HandleFile(path, places.Find(i, path), target, stop, options, rj, &facts);
    } catch (const std::bad_alloc&) {
      outcome = FileOutcome::LeftAlone("文件无法读取", path);
    }
    if (!outcome || stop.load()) return;
    window.AppendOutcome(*outcome, facts);
    reportProgress(i + 1);
    if (options.pauseBetweenFiles && WaitUnlessStopped(stopToken, std::chrono::milliseconds(10))) {
      return;
    }
  }
  if (!logSkipped(list.size())) return;
  if (rj.recorder) rj.recorder->Finish(journal::Outcome::kFinished);
  window.AppendLog(log_text::kDone);
}

}  // namespace txtenc
