#include "batch/run_batch.h"

#include <atomic>
#include <chrono>
#include <memory>

#include "batch/leftover_sweep.h"
#include "batch/pipeline.h"
#include "discovery/list_arguments.h"
#include "discovery/search_files.h"
#include "platform/file_status.h"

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
  if (options.journalUse == JournalUse::kNone || options.dryRun) return true;
  journal::Journal* j = options.journal;
  rj.required = options.journalUse == JournalUse::kGiven;
  if (options.journalUse == JournalUse::kOwnIfAble) {
    // The window runs as it always has when the journal cannot be had.
    rj.own = journal::Journal::Open(journal::DefaultJournalPath(), nullptr);
    j = rj.own.get();
  }
  // Without one, the window goes on as it always has; a run that required one and
  // was given none replaces nothing, each file left alone for its original unkept.
  if (j == nullptr) return true;
  if (!j->HoldTree(folderReal, nullptr)) return false;
  rj.recorder = j->BeginRun(options.face, folderReal, target, nullptr);
  return true;
}

}  // namespace

FileOutcome SkippedOutcome(const SkippedItem& item) {
  switch (item.reason) {
    case SkipReason::kFolderUnreadable:
      return FileOutcome::LeftAlone(Reason::kFolderUnreadable, item.path);
    case SkipReason::kPathTooLong:
      return FileOutcome::LeftAlone(Reason::kPathTooLong, item.path);
    case SkipReason::kLinkOutside:
      return FileOutcome::LeftAlone(Reason::kLinkOutside, item.path);
    case SkipReason::kLinkLoop:
      return FileOutcome::LeftAlone(Reason::kLinkLoop, item.path);
    case SkipReason::kDanglingLink:
      return FileOutcome::LeftAlone(Reason::kDanglingLink, item.path);
    case SkipReason::kNotRegularFile:
      return FileOutcome::LeftAlone(Reason::kNotRegularFile, item.path);
    case SkipReason::kFolderChanged:
      return FileOutcome::LeftAlone(Reason::kFolderChanged, item.path);
  }
  return FileOutcome::LeftAlone(Reason::kUnreadable, item.path);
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
  PipelineOptions pipeline;
  pipeline.jobs = options.jobs;
  if (options.pauseBetweenFiles) {
    pipeline.groupSize = 1;
    pipeline.pauseAfterGroup = std::chrono::milliseconds(10);
  }
  pipeline.dryRun = options.dryRun;
  pipeline.decide = options.decide;
  // A dry run writes nothing: no file's new bytes need be held, only checked (the
  // decision is the same either way).
  if (options.dryRun) pipeline.decide.makeBytesAbove = 0;
  pipeline.progress = options.progress;
  pipeline.journal = rj.recorder.get();
  pipeline.journalRequired = rj.required;
  pipeline.skipped = &skipped;
  pipeline.listed = &listed;
  const PipelineResult result =
      RunPipeline(list, listed.FolderRealOf(0), target, window, stopToken, pipeline);
  if (result == PipelineResult::kStopped || stop.load()) return;
  if (rj.recorder) rj.recorder->Finish(journal::Outcome::kFinished);
  window.AppendLog(log_text::kDone);
}

}  // namespace txtenc
