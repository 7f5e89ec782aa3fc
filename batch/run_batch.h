#pragma once
// One conversion run over a folder tree: list every "*.txt" at any depth, then for
// each file read and detect, compare the detected name with the target byte for
// byte, rewrite when they differ and it is safe, append one log entry, pause.

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "batch/decide_file.h"
#include "batch/run_request.h"
#include "batch/run_window.h"
#include "discovery/name_filter.h"
#include "discovery/search_files.h"
#include "journal/journal.h"

namespace txtenc {

// The log's own texts.
namespace log_text {
inline constexpr const char* kDone = "修改完毕";
inline constexpr const char* kChooseFolder = "请先选择文件目录";
inline constexpr const char* kNoSuchFolder = "文件目录不存在：";
// Another run or undo holds the folder: nothing is done, and it can be tried again.
inline constexpr const char* kFolderBusy = "另一个 txtenc 正在处理此文件目录，请稍后再试：";
}  // namespace log_text

// How a run keeps the original of each file it replaces, first, so that the run can
// be undone.
enum class JournalUse {
  // The run opens the user's journal itself and, when that cannot be opened or
  // written, goes on without one (the window's way).
  kOwnIfAble,
  // BatchOptions::journal keeps every original: a file whose original it cannot keep
  // is left alone (the command line's way).
  kGiven,
  kNone,  // no original is kept: the run cannot be undone
};

struct BatchOptions {
  // The 10 ms pause between files keeps a window responsive; a terminal needs none.
  // With it, each file is replaced and logged on its own, before the pause.
  bool pauseBetweenFiles = true;
  // Decide and log exactly as a real run would, but write nothing.
  bool dryRun = false;
  // Files decided at once, by the pipeline's workers (batch/pipeline.h); the log is
  // the same whatever their number, none (every file on the calling thread) included.
  std::size_t jobs = 1;
  // Called after each entry with the entries done and the total: the listed files
  // and what the search left out, which gets its own entries.
  std::function<void(std::size_t done, std::size_t total)> progress;
  // How each file is decided (see DecideFile).
  DecideOptions decide;
  JournalUse journalUse = JournalUse::kOwnIfAble;
  journal::Journal* journal = nullptr;          // with JournalUse::kGiven
  journal::Face face = journal::Face::kWindow;  // which face started the run
  // The command line's FILE and FOLDER arguments, listed each in turn in place of
  // the window's folder text (see ListArguments); the run's entries follow their
  // order. Each must exist when the run starts.
  std::vector<std::string> arguments;
  // Which names the folders among `arguments` list; the window's runs list "*.txt".
  NameFilter names;
};

// Runs one batch over `request`'s folder on the calling thread, reporting each entry
// to `window`. `stop` is the run's stop request: it is checked before every read and
// every write, and it ends the pause between files at once, so once it is requested
// no further file is touched; the file in hand is either completely rewritten or left
// as it was. Whatever the search leaves out (a folder it cannot list, a link or
// special file it does not follow) gets its own entry, in walk order.
void RunBatch(const RunRequest& request, RunWindow& window, std::stop_token stop,
              const BatchOptions& options = {});

// What the entry says of something below the folder that the search left out: left
// alone, for the reason the search gives.
FileOutcome SkippedOutcome(const SkippedItem& item);

}  // namespace txtenc
