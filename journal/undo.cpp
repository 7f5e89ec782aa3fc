#include "journal/undo.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include "journal/sha256.h"
#include "platform/file_lock.h"
#include "platform/file_status.h"
#include "platform/file_times.h"
#include "platform/files.h"
#include "platform/open_folder.h"
#include "platform/paths.h"

namespace txtenc::journal {
namespace {

// Undo's bookkeeping, carried to the next transaction: one flush per restored file
// besides the replacement's own.
using Steps = std::vector<Journal::UndoStep>;

// The folder a record's file is in, opened from the root one folder at a time and
// never through a link (the record's path is the one the run reached it by), and
// checked to be the folder the run wrote in. Kept for the next file, which is most
// often in the same folder.
class RecordFolders {
 public:
  std::optional<FileVerdict> Open(const FileRecord& record, platform::FileAt* file) {
    const std::string folder = platform::FolderOf(record.path);
    if (record.path.empty() || record.path[0] != '/') return FileVerdict::kMissing;
    if (!open_ || folder != path_) {
      platform::FolderError error = platform::FolderError::kNone;
      path_ = folder;
      open_ = platform::OpenFolder::OpenWhole(folder, &error);
      if (!open_) {
        path_.clear();
        if (error == platform::FolderError::kMissing) return FileVerdict::kMissing;
        if (error == platform::FolderError::kChanged) return FileVerdict::kFolderChanged;
        return FileVerdict::kUnreadable;
      }
    }
    if (record.folder && !open_->Is(*record.folder, record.folderFileSystem)) {
      return FileVerdict::kFolderChanged;
    }
    file->folder = open_;
    file->folderPath = folder;
    file->name = record.path.substr(record.path.rfind('/') + 1);
    return std::nullopt;
  }

  // Gives the file just restored from `record` the time it had before the run,
  // through the folder it was restored in.
  void RestoreTime(const FileRecord& record) const {
    if (!open_ || platform::FolderOf(record.path) != path_) return;
    platform::SetModificationTimeAt(*open_, record.path.substr(record.path.rfind('/') + 1),
                                    record.modified);
  }

 private:
  std::string path_;
  std::shared_ptr<const platform::OpenFolder> open_;
};

FileVerdict UndoFile(Journal& journal, const FileRecord& record, RecordFolders& folders,
                     Steps& steps, std::vector<std::string>& temporaries) {
  platform::FileAt file;
  if (const std::optional<FileVerdict> refused = folders.Open(record, &file)) return *refused;
  switch (platform::KindOfName(*file.folder, file.name)) {
    case platform::NameKind::kMissing:
      return FileVerdict::kMissing;
    case platform::NameKind::kUnreadable:
      return FileVerdict::kUnreadable;
    case platform::NameKind::kFile:
      break;
    default:
      return FileVerdict::kNotRegular;
  }
  const platform::FileRead now = platform::ReadRegularFile(file);
  switch (now.status) {
    case platform::ReadStatus::kOk:
    case platform::ReadStatus::kEmpty:
      break;
    case platform::ReadStatus::kMissing:
      return FileVerdict::kMissing;
    case platform::ReadStatus::kNotRegular:
      return FileVerdict::kNotRegular;
    case platform::ReadStatus::kUnreadable:
    case platform::ReadStatus::kStopped:  // read without a stop request: never
    case platform::ReadStatus::kDeclined:  // nor anything told its size
      return FileVerdict::kUnreadable;
  }
  const std::string hash = Sha256(now.bytes);
  if (hash == record.originalHash) return FileVerdict::kAlreadyOriginal;
  if (hash != record.writtenHash) return FileVerdict::kChangedSince;
  if (!record.originalIntact) return FileVerdict::kDamaged;

  // The same all-or-nothing replacement as a run's, refused should the file change
  // after it was read above; its temporary is noted before it is made.
  platform::ReplaceOptions options;
  options.expected = &now.identity;
  options.beforeTemporary = [&](const platform::ReplaceStep& step) {
    if (!journal.RecordUndo(steps, &step.temporaryPath, std::nullopt)) return false;
    steps.clear();
    temporaries.push_back(step.temporaryPath);
    return true;
  };
  const bool replaced = platform::ReplaceFileContents(file, record.original, options);
  return replaced ? FileVerdict::kRestored : FileVerdict::kNotWritten;
}

}  // namespace

bool IsPutBack(FileVerdict verdict) {
  return verdict == FileVerdict::kRestored || verdict == FileVerdict::kAlreadyOriginal;
}

const char* VerdictText(FileVerdict verdict) {
  switch (verdict) {
    case FileVerdict::kRestored:
      return "restored";
    case FileVerdict::kAlreadyOriginal:
      return "already holds its original bytes";
    case FileVerdict::kChangedSince:
      return "changed since";
    case FileVerdict::kMissing:
      return "missing";
    case FileVerdict::kNotRegular:
      return "not a regular file";
    case FileVerdict::kUnreadable:
      return "cannot be read";
    case FileVerdict::kNotWritten:
      return "could not be written";
    case FileVerdict::kDamaged:
      return "its kept original is damaged";
    case FileVerdict::kNoRecord:
      return "its record is no longer in the journal";
    case FileVerdict::kFolderChanged:
      return "its folder is not the one the run wrote in";
  }
  return "";
}

namespace {

// With no run named: the newest run that changed files and was not undone at all,
// and the newest undone in part (which only its number takes back).
struct Newest {
  std::optional<std::int64_t> toUndo;
  std::int64_t partlyUndone = 0;
};

Newest NewestRuns(Journal& journal) {
  Newest newest;
  for (const RunInfo& info : journal.Runs()) {
    if (info.undone || info.droppedMs != 0) continue;
    if (info.partlyUndone) {
      if (newest.partlyUndone == 0) newest.partlyUndone = info.id;
    } else if (info.filesChanged > 0) {
      newest.toUndo = info.id;
      break;
    }
  }
  return newest;
}

// Why `info` (or its absence) leaves nothing to undo; empty when there is work.
std::string NothingToUndo(std::int64_t run, const std::optional<RunInfo>& info) {
  const std::string name = "run " + std::to_string(run);
  if (!info) return "no " + name + " in the journal";
  if (info->droppedMs != 0) {
    return "the journal dropped the originals of " + name + " to stay within its bounds";
  }
  if (info->undone) return name + " was undone already";
  return std::string();
}

}  // namespace

UndoResult UndoRun(Journal& journal, std::optional<std::int64_t> run, const std::atomic<bool>& stop,
                   const std::function<void(const std::string& path, FileVerdict)>& onFile) {
  UndoResult result;
  if (!run) {
    const Newest newest = NewestRuns(journal);
    run = newest.toUndo;
    if (!run) {
      result.message = "no run to undo";
      result.partlyUndone = newest.partlyUndone;
      return result;
    }
  }
  result.run = *run;
  const std::string name = "run " + std::to_string(*run);
  result.message = NothingToUndo(*run, journal.FindRun(*run));
  if (!result.message.empty()) return result;
  if (journal.IsRunGoing(*run)) {
    result.outcome = UndoOutcome::kStillRunning;
    result.message = name + " is still going";
    return result;
  }
  int why = 0;
  const std::unique_ptr<platform::FileLock> runLock = journal.LockRun(*run, &why);
  if (!runLock) {
    result.outcome = UndoOutcome::kBusy;
    result.message = why == EWOULDBLOCK
                         ? name + " is being undone by another txtenc (try again once it ends)"
                         : "cannot lock " + name + ": " + std::strerror(why);
    return result;
  }
  // Looked at again under the lock: it may have been dropped or undone just before.
  const std::optional<RunInfo> info = journal.FindRun(*run);
  result.message = NothingToUndo(*run, info);
  if (!result.message.empty()) return result;
  if (!journal.HoldTree(info->folder, &result.message)) {
    result.outcome = UndoOutcome::kBusy;
    return result;
  }
  result.message.clear();

  std::set<std::string> touched;  // folders where a file was restored
  auto restoreFolderTimes = [&] {
    for (const auto& [folder, time] : journal.FolderTimes(*run)) {
      if (touched.count(folder) == 0) continue;
      // Opened as the files were, never through a link.
      if (const auto open = platform::OpenFolder::OpenWhole(folder)) {
        platform::SetModificationTime(*open, time);
      }
    }
  };
  Steps steps;
  bool lost = false;
  RecordFolders folders;
  for (const FileToUndo& file : journal.FilesToUndo(*run)) {
    if (stop.load()) {
      journal.RecordUndo(steps, nullptr, std::nullopt);
      restoreFolderTimes();
      result.outcome = UndoOutcome::kStopped;
      return result;
    }
    const std::optional<FileRecord> record = journal.LoadFile(file.rowId);
    if (!record) {
      // Nothing may vanish unsaid: the file stays as it is, and the undo says so.
      ++result.leftAlone;
      lost = true;
      if (onFile) onFile(file.path, FileVerdict::kNoRecord);
      continue;
    }
    std::vector<std::string> temporaries;
    const FileVerdict verdict = UndoFile(journal, *record, folders, steps, temporaries);
    if (verdict == FileVerdict::kRestored) {
      folders.RestoreTime(*record);
      touched.insert(platform::FolderOf(record->path));
    }
    const bool putBack = IsPutBack(verdict);
    ++(putBack ? result.putBack : result.leftAlone);
    steps.push_back({file.rowId, putBack ? FileState::kRestored : FileState::kLeftAlone,
                     std::move(temporaries)});
    if (onFile) onFile(record->path, verdict);
  }
  journal.RecordUndo(steps, nullptr, *run, lost);
  restoreFolderTimes();
  result.outcome = result.leftAlone > 0 ? UndoOutcome::kSomeLeftAlone : UndoOutcome::kAllPutBack;
  return result;
}

}  // namespace txtenc::journal
