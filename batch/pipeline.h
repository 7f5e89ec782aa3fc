#pragma once
// The batch run on several threads, with exactly the serial run's results and log.
//
//   workers (jobs)   claim files in list order, decide each one (read, detect,
//                    convert, read back) and write its temporary;
//   flushers         put the temporaries on disk, many at once, so that the file
//                    system can flush them together; in a group of many files on a
//                    file system that flushes whole (ext4, XFS, Btrfs, tmpfs), the
//                    committer flushes the file system once instead, before the
//                    group's first rename; they also let go of the files a
//                    group's renames replaced, once its folders are flushed;
//   the keeper       (with the journal) keeps the originals of each group in one
//                    transaction as soon as the group is decided, from the bytes
//                    the workers read, while the committer renames the group before;
//   the committer    (the calling thread) takes the decided files strictly in list
//                    order, in groups: renames each file of a group and appends its
//                    entry, then flushes each folder of the group once.
//
// So file k is replaced before its entry is appended, the entries come in list order
// whatever the number of workers, and a stop leaves at most the file in hand replaced
// without its entry, as in the serial run. A file whose temporary cannot be made,
// flushed or renamed (typically the same file under a second name, read before the
// first was renamed) is decided again and replaced alone by the committer once every
// earlier file is renamed, exactly as the serial run would. The bytes being decided
// at once are capped (`bytesInFlight`): a file starts only when its size fits beside
// the files in hand, but a file larger than the cap still runs, alone. The workers,
// the run-ahead and the group are cut down to what the process's limit on open files
// allows, with headroom, so a low limit slows a run but never changes its results
// (each file in hand may hold its folder open as well as its temporary).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "batch/decide_file.h"
#include "batch/group_size.h"
#include "batch/run_window.h"
#include "discovery/list_arguments.h"
#include "discovery/search_files.h"
#include "journal/journal.h"
#include "platform/files.h"

namespace txtenc {

// One file of a group about to be renamed: its temporary holds the new bytes and is
// on disk, the file itself is still as it was read.
struct GroupFile {
  const std::string& path;
  const platform::Replacement& replacement;
  const platform::FileIdentity& identity;  // the file as it was read
};

struct PipelineOptions {
  // Workers deciding files (at most what the open-file limit allows). With none, the
  // calling thread decides and replaces every file itself, one after another, as a
  // run also goes when no thread can be started.
  std::size_t jobs = 2;
  bool dryRun = false;                   // decide and log alike, write nothing
  DecideOptions decide;  // how each file is decided (see DecideFile); the run's stop is added
  std::int64_t bytesInFlight = 8 << 20;  // cap on the sizes of files in hand
  // Renames per flush of their folders (and, with the journal, per transaction).
  // Workers run up to three groups ahead of the committer (the group being renamed,
  // the one whose originals are being kept, the one being decided), each file
  // holding its temporary open until it is flushed, so this also bounds the open
  // files (three times this many); under a low limit on open files the groups are
  // smaller.
  std::size_t groupSize = kRenamesPerGroup;
  // A pause after each group's entries (the window's, with groups of one file, to
  // stay quick to clicks and show each file as it goes); a stop ends it at once.
  std::chrono::milliseconds pauseAfterGroup{0};
  // Temporaries flushed at once: the file system then writes many of them in one go
  // (on a shared two-core machine 16 took about half the time of 4, and 64 no less
  // than 16).
  std::size_t flushers = 16;
  // Called after each entry with the entries done and the total: the listed files
  // and what the search left out (`skipped`), each of which gets an entry too, so
  // that the count ends where the run's own count of entries does.
  std::function<void(std::size_t done, std::size_t total)> progress;
  // Called on the committer's thread when a group's temporaries are all on disk and
  // none of them is renamed yet: the place to record the originals durably first.
  // Returning false renames none of them; each gets its write-failure entry.
  std::function<bool(std::span<const GroupFile> group)> beforeGroupRename;
  // Keeps the originals, one transaction per group, before the group's renames; the
  // folders the temporaries go in are noted before any is made there. With
  // `journalRequired` a file whose original cannot be kept is not replaced (its entry
  // says so); without, it is replaced all the same.
  journal::RunRecorder* journal = nullptr;
  bool journalRequired = false;
  // What the search left out: each gets its entry just before the list entry it
  // preceded, the rest before the run is reported complete, as in the serial run.
  const std::vector<SkippedItem>* skipped = nullptr;
  // Where the search found the listed files (see ListedFolders): each file is read
  // and replaced in its listed folder, opened again from the folder searched. Without
  // it, each file is found by its path.
  const ListedFolders* where = nullptr;
  // The run's arguments, each with its own folder and search (see ListArguments):
  // in place of `where` and `folderReal`, when given.
  const ListedRun* listed = nullptr;
};

enum class PipelineResult {
  kCompleted,  // every file was handled and its entry appended
  kStopped,    // `stop` ended the run
};

// Runs the files of `list` (under the folder whose real path is `folderReal`) to
// `target`, appending each file's entry to `window` from the calling thread, in list
// order. Once `stop` is requested nothing more is renamed or appended, every thread
// that waits is woken at once, the workers abandon the file in hand (reading,
// conversion and the temporary's writing look at it), and every temporary not yet
// renamed is removed before the call returns. A dry run
// makes the write's checks instead of writing, so that it logs what a real run would.
PipelineResult RunPipeline(const std::vector<std::string>& list, const std::string& folderReal,
                           const std::string& target, RunWindow& window,
                           std::stop_token stop, const PipelineOptions& options);

}  // namespace txtenc
