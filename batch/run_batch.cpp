#include "batch/run_batch.h"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "batch/decide_file.h"
#include "batch/pipeline.h"
#include "discovery/search_files.h"
#include "platform/file_status.h"
#include "platform/files.h"
#include "platform/message_queue.h"
#include "platform/paths.h"

namespace txtenc {
namespace {

constexpr const char* kUtf8 = "UTF-8";
constexpr const char* kGbk = "GBK";

std::string NotChangedEntry(const std::string& reason, const std::string& path) {
  return "未修改编码【" + reason + "】：" + path;
}

// The journal as one run uses it.
struct RunJournal {
  std::unique_ptr<journal::Journal> own;  // opened by the run itself (the window's way)
  std::unique_ptr<journal::RunRecorder> recorder;
  // The journal was asked for (the command line): no file may be replaced without
  // its original kept.
  bool required = false;
};

// Opens the run's record once the folder and the target are known.
void StartJournal(RunJournal& rj, const BatchOptions& options, const std::string& folderReal,
                  const std::string& target) {
  if (options.noJournal || options.dryRun) return;
  journal::Journal* j = options.journal;
  rj.required = j != nullptr;
  if (j == nullptr) {
    // The window runs as it always has when the journal cannot be had.
    rj.own = journal::Journal::Open(journal::DefaultJournalPath(), nullptr);
    j = rj.own.get();
  }
  if (j != nullptr) rj.recorder = j->BeginRun(options.face, folderReal, target, nullptr);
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
// log entry, or nothing when the stop came before the entry was due. A dry run makes
// every check the write would make before writing, so that it logs what the real
// run would.
std::optional<std::string> HandleFile(const std::string& path, const FilePlace& place,
                                      const std::string& target, const std::atomic<bool>& stop,
                                      const BatchOptions& options, RunJournal& rj) {
  DecideOptions decide = options.decide;
  decide.stop = &stop;
  FileDecision decision = DecideFile(path, place, target, decide);
  if (decision.stopped || stop.load()) return std::nullopt;
  if (decision.replace) {
    bool journalFailed = false;
    const bool written =
        options.dryRun
            ? platform::CanReplaceFileContents(*place.file, &decision.identity)
            : Replace(rj, *place.file, decision.bytes, decision.identity, stop, &journalFailed);
    if (stop.load()) return std::nullopt;  // written or abandoned: either way, no entry
    if (!written) {
      return std::move(journalFailed ? decision.journalFailedEntry : decision.writeFailedEntry);
    }
  }
  return std::move(decision.entry);
}

}  // namespace

std::string ChangedEntry(const std::string& detected, const std::string& target,
                         const std::string& path) {
  return "已修改编码【" + detected + " >> " + target + "】：" + path;
}

std::string UnchangedEntry(const std::string& detected, const std::string& target,
                           const std::string& path) {
  return "无需修改编码【" + detected + " = " + target + "】：" + path;
}

std::string SkippedEntry(const SkippedItem& item) {
  switch (item.reason) {
    case SkipReason::kFolderUnreadable:
      return NotChangedEntry("文件目录无法读取", item.path);
    case SkipReason::kPathTooLong:
      return NotChangedEntry("路径过长", item.path);
    case SkipReason::kLinkOutside:
      return NotChangedEntry("链接指向文件目录之外", item.path);
    case SkipReason::kLinkLoop:
      return NotChangedEntry("链接循环", item.path);
    case SkipReason::kDanglingLink:
      return NotChangedEntry("链接目标不存在", item.path);
    case SkipReason::kNotRegularFile:
      return NotChangedEntry("不是普通文件", item.path);
    case SkipReason::kFolderChanged:
      return NotChangedEntry(kFolderChangedReason, item.path);
  }
  return NotChangedEntry("文件无法读取", item.path);
}

void RunBatch(RunWindow& window, const std::atomic<bool>& stop, const BatchOptions& options) {
  const std::string folder = window.ReadFolderText();
  if (folder.empty()) {
    // An empty folder text must not mean the root of the file system.
    window.AppendLog(log_text::kChooseFolder);
    return;
  }
  if (!platform::IsFolder(folder)) {
    window.AppendLog(log_text::kNoSuchFolder + folder);
    return;
  }
  const std::string folderReal = platform::RealPath(folder);
  TextList list;
  std::vector<SkippedItem> skipped;
  ListedFolders where;
  const std::int32_t count =
      SearchFiles(folder, "*.txt", list, true, true, &stop, &skipped, &where);
  if (stop.load()) return;
  const std::string target = window.IsUtf8Checked() ? kUtf8 : kGbk;
  RunJournal rj;
  StartJournal(rj, options, folderReal, target);

  // Without the pause between files, one job runs the pipeline too, with one worker:
  // its originals are kept by groups and its temporaries flushed together, instead
  // of a flush of the journal and of the file one after another for every file.
  if (options.jobs > 1 || !options.pauseBetweenFiles) {
    PipelineOptions parallel;
    parallel.jobs = options.jobs;
    parallel.dryRun = options.dryRun;
    parallel.decide = options.decide;
    parallel.progress = options.progress;
    parallel.journal = rj.recorder.get();
    parallel.journalRequired = rj.required;
    parallel.skipped = &skipped;
    parallel.where = &where;
    const PipelineResult result = RunPipeline(list, folderReal, target, window, stop, parallel);
    if (result == PipelineResult::kStopped || stop.load()) return;
    if (result == PipelineResult::kCompleted) {
      if (rj.recorder) rj.recorder->Finish(journal::Outcome::kFinished);
      window.AppendLog(log_text::kDone);
      return;
    }
    // No thread could be started: the serial run below does the same work.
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
      window.AppendLog(SkippedEntry(skipped[nextSkipped]));
      ++nextSkipped;
      reportProgress(before);
    }
    return !stop.load();
  };
  FilePlaces places(&where, folderReal);
  for (std::int32_t i = 0; i < count; ++i) {
    if (!logSkipped(static_cast<std::size_t>(i))) return;
    const std::string path = list[static_cast<std::size_t>(i)];
    std::optional<std::string> entry;
    try {
      entry = HandleFile(path, places.Find(static_cast<std::size_t>(i), path), target, stop,
                         options, rj);
    } catch (const std::bad_alloc&) {
      entry = NotChangedEntry("文件无法读取", path);
    }
    if (!entry || stop.load()) return;
    window.AppendLog(*entry);
    reportProgress(static_cast<std::size_t>(i) + 1);
    if (options.pauseBetweenFiles) {
      WaitProcessingEvents(10, 0);
      ProcessEvents();
    }
  }
  if (!logSkipped(list.size())) return;
  if (rj.recorder) rj.recorder->Finish(journal::Outcome::kFinished);
  window.AppendLog(log_text::kDone);
}

void ProcessEvents() {
  platform::PumpMessages(*platform::CurrentThreadQueue(), platform::QuitHandling::kKeep);
}

bool WaitProcessingEvents(std::int64_t amount, std::int32_t unit) {
  static constexpr double kFactors[] = {1.0, 1000.0, 60000.0, 3600000.0};
  // About 31 years: long enough for any caller, and small enough that the length in
  // nanoseconds and the deadline still fit the clock's 64 bits.
  static constexpr double kLongestMilliseconds = 1e12;
  const double factor = (unit >= 0 && unit <= 3) ? kFactors[unit] : 1.0;
  double milliseconds = static_cast<double>(amount > 0 ? amount : 0) * factor;
  if (milliseconds > kLongestMilliseconds) milliseconds = kLongestMilliseconds;
  const auto length = std::chrono::nanoseconds(static_cast<std::int64_t>(milliseconds * 1e6));
  const auto deadline = std::chrono::steady_clock::now() + length;

  platform::MessageQueue& queue = *platform::CurrentThreadQueue();
  std::unique_ptr<platform::WaitableTimer> timer = platform::WaitableTimer::Create();
  if (!timer || !timer->Set(length)) {
    std::this_thread::sleep_until(deadline);
    return true;
  }
  for (;;) {
    const platform::WakeReason reason = platform::MsgWaitForTimer(queue, *timer);
    if (reason == platform::WakeReason::kTimer) break;
    if (reason == platform::WakeReason::kFailed) {
      std::this_thread::sleep_until(deadline);  // never wait for ever
      break;
    }
    if (platform::PumpMessages(queue, platform::QuitHandling::kKeep)) break;  // a quit is next
  }
  return true;
}

}  // namespace txtenc
