#include "cli/convert.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

#include "batch/run_batch.h"
#include "cli/journal_commands.h"
#include "cli/json_lines.h"
#include "cli/output.h"
#include "cli/progress_line.h"
#include "cli/run_summary.h"
#include "discovery/list_arguments.h"
#include "journal/journal.h"
#include "platform/file_lock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/task_queue.h"

namespace txtenc::cli {
namespace {

// What is known about the run so far. Written under `mutex` only: by the run's thread
// as it prints each entry and count, and by the main thread as it takes a signal.
struct RunState {
  std::mutex mutex;
  std::atomic<bool> stopped{false};  // nothing more is printed or replaced
  int signal = 0;
  bool outputFailed = false;
  RunSummary summary;
  // The count on standard error, when it is a terminal, erased before each entry if
  // the log goes to a terminal too (it may be the same one); the next count draws
  // it again.
  ProgressLine* progress = nullptr;
  bool logOnTerminal = false;
  // Tells the run to stop; called on the main thread the moment `stopped` is set,
  // before the run is let go on, so that no further file is touched.
  std::function<void()> stopRun;

  void Stop() {
    if (stopped.exchange(true)) return;
    if (stopRun) stopRun();
  }
};

const char* TargetName(const ConvertConfig& config) { return config.toUtf8 ? "UTF-8" : "GBK"; }

// Writes `bytes` to standard output. A failed write stops the run; only a failure
// other than a closed pipe is worth a message.
bool WriteOut(const std::string& bytes, RunState& state) {
  if (WriteStandardOutput(bytes, "; the run stops here") == platform::WriteResult::kWritten) {
    return true;
  }
  state.outputFailed = true;
  state.Stop();
  return false;
}

// Prints one log entry on standard output, ended by a newline (or a NUL), or with
// --json its object (none for a line that is no file's, such as the closing 修改完毕).
// `outcome` is the file's, when the entry is one (its entry is then made from it, and
// `text` is not used); it counts once it is printed.
void PrintEntry(const std::string& text, const FileOutcome* outcome, const FileFacts& facts,
                const ConvertConfig& config, RunState& state) {
  if (state.stopped.load()) return;
  if (state.progress != nullptr && state.logOnTerminal) state.progress->Erase();
  std::string line;
  if (config.json) {
    if (outcome != nullptr) line = ConvertOutcomeJson(*outcome, facts, TargetName(config));
  } else {
    const std::string entry = outcome != nullptr ? EntryText(*outcome) : text;
    // A person at a terminal reads GBK-byte names decoded; a script gets the bytes.
    line =
        (state.logOnTerminal ? ForTerminal(entry) : entry) + (config.nullTerminated ? '\0' : '\n');
  }
  if ((line.empty() || WriteOut(line, state)) && outcome != nullptr) {
    state.summary.Count(outcome->kind);
  }
}

// The terminal as the run's window. The run works on its own thread and prints each
// entry there, at once, under the state's lock, which the main thread takes with the
// signals: a stop and the appends take effect in one order, and after a stop nothing
// more is printed. (Handing each entry to the main thread and waiting for it cost two
// switches of thread per file.)
class TerminalWindow : public RunWindow {
 public:
  TerminalWindow(const ConvertConfig& config, RunState& state) : config_(config), state_(state) {}

  void AppendLog(const std::string& text) override { Append(text, nullptr, FileFacts{}); }
  void AppendOutcome(const FileOutcome& outcome, const FileFacts& facts) override {
    Append(std::string(), &outcome, facts);
  }

 private:
  void Append(const std::string& text, const FileOutcome* outcome, const FileFacts& facts) {
    std::lock_guard<std::mutex> lock(state_.mutex);
    PrintEntry(text, outcome, facts, config_, state_);
  }

  const ConvertConfig& config_;
  RunState& state_;
};

// Descriptors a run needs free once its journal is open (with its lock files and
// the database's log): the run's pack, the folder being searched and the one above
// it, a file being read, its temporary, and its folder for the flush.
constexpr std::size_t kRunDescriptors = 6;

bool DumbTerminal() {
  const char* term = std::getenv("TERM");
  return term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0;
}

// The journal every replaced file's original is kept in first: a run that could not
// keep them does not start. Nothing, with `refused` set and the reason said, when the
// run must not start; nothing for a dry run or one without the journal.
std::unique_ptr<journal::Journal> OpenRunJournal(const ConvertConfig& config, bool* refused) {
  *refused = false;
  if (config.dryRun || config.noJournal) return nullptr;
  std::string error;
  std::unique_ptr<journal::Journal> journal =
      journal::Journal::Open(journal::DefaultJournalPath(), &error);
  if (!journal) {
    std::fprintf(stderr, "txtenc: %s\n", JournalRefusal(error).c_str());
    *refused = true;
    return nullptr;
  }
  // One run or undo at a time over a tree: another's files are not this run's.
  const std::string real = CommonFolderOf(config.arguments);
  if (!journal->HoldTree(real, &error)) {
    std::fprintf(stderr, "txtenc: %s\n", error.c_str());
    *refused = true;
    return nullptr;
  }
  // Below this, files would be left alone for want of a descriptor: refused at once
  // rather than run to a log of failures. Above it, the run's parallelism comes out
  // of what is left, never its results.
  const std::size_t free = platform::FreeDescriptors();
  if (free < kRunDescriptors) {
    std::fprintf(stderr,
                 "txtenc: too few open files allowed: a run with its journal needs %zu more "
                 "than the %zu free (raise ulimit -n)\n",
                 kRunDescriptors - free, free);
    *refused = true;
    return nullptr;
  }
  return journal;
}

BatchOptions OptionsFor(const ConvertConfig& config, journal::Journal* journal) {
  BatchOptions options;
  options.pauseBetweenFiles = false;
  options.dryRun = config.dryRun;
  options.jobs = config.jobs != 0
                     ? config.jobs
                     : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 256);
  options.journalUse = journal != nullptr ? JournalUse::kGiven : JournalUse::kNone;
  options.journal = journal;
  options.face = journal::Face::kCommandLine;
  options.decide.utf8Mark = config.utf8Mark;
  options.decide.fromDetected = config.fromDetected;
  options.decide.keepDate = config.keepDate;
  options.arguments = config.arguments;
  options.names = config.names;
  return options;
}

// Serves the run from this thread until it ends: the stop signals, and the run's end,
// posted to `mainQueue`. The waits wake only for one or the other.
void ServeRun(platform::StopSignals& signals, platform::TaskQueue& mainQueue, RunState& state,
              const std::atomic<bool>& finished) {
  pollfd fds[2] = {{signals.Descriptor(), POLLIN, 0}, {mainQueue.WakeDescriptor(), POLLIN, 0}};
  // Without a descriptor to wake on (none could be made), the queue is looked at often.
  const int timeoutMs = mainQueue.WakeDescriptor() >= 0 ? -1 : 10;
  while (!finished.load()) {
    if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // keep serving the run
    }
    if (fds[0].revents & POLLIN) {
      std::lock_guard<std::mutex> lock(state.mutex);
      if (const int signal = signals.Take(); signal != 0 && state.signal == 0) {
        state.signal = signal;
        state.Stop();
      }
    }
    mainQueue.RunPending();
  }
}

// What follows the entries: the summary line, the JSON's summary object and what the
// journal has to say.
void PrintRunEnd(const ConvertConfig& config, RunState& state, std::size_t listed,
                 journal::Journal* journal) {
  // After a failed output the run ends with its message alone (or, for a closed
  // pipe, quietly): whoever reads the log is gone or cannot be written to.
  if (!config.quiet && !state.outputFailed) {
    const std::string line =
        state.summary.Line(TargetName(config), config.dryRun, state.stopped.load(), listed);
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  // The JSON's last object: the counts the summary line gives.
  if (config.json && !state.outputFailed && state.signal == 0) {
    JsonObject summary;
    summary.Text("type", "summary")
        .Number("files", static_cast<std::int64_t>(state.summary.files()))
        .Number("converted", static_cast<std::int64_t>(state.summary.converted()))
        .Number("already", static_cast<std::int64_t>(state.summary.unchanged()))
        .Number("left_alone", static_cast<std::int64_t>(state.summary.leftAlone()))
        .Text("target", TargetName(config))
        .Bool("dry_run", config.dryRun);
    WriteOut(summary.Line(), state);
  }
  if (journal == nullptr) return;
  const std::string notice = journal->TakeNotice();
  std::size_t from = 0;
  while (from < notice.size()) {
    const std::size_t end = std::min(notice.find('\n', from), notice.size());
    std::fprintf(stderr, "txtenc: %.*s\n", static_cast<int>(end - from), notice.data() + from);
    from = end + 1;
  }
}

}  // namespace

ConvertOutcome RunConvert(const ConvertConfig& config) {
  // Taken by the main loop only: made before the worker starts, so that the worker
  // inherits the blocked signals.
  platform::StopSignals signals;
  platform::IgnoreBrokenPipe();

  bool refused = false;
  const std::unique_ptr<journal::Journal> journal = OpenRunJournal(config, &refused);
  if (refused) return ConvertOutcome{1, 0};
  if (config.dryRun && !config.quiet) std::fputs("txtenc: dry run: no file is written\n", stderr);
  // The terminal's last line: the count, unless quiet, and the place where an
  // interrupted run erases the echoed ^C.
  std::optional<ProgressLine> progress;
  if (platform::IsTerminal(STDERR_FILENO)) progress.emplace(stderr, DumbTerminal());
  std::size_t listed = 0;

  platform::TaskQueue mainQueue;
  RunState state;
  std::stop_source workerStop;
  std::atomic<bool> finished{false};
  state.progress = progress ? &*progress : nullptr;
  state.logOnTerminal = platform::IsTerminal(STDOUT_FILENO);
  TerminalWindow window(config, state);

  BatchOptions options = OptionsFor(config, journal.get());
  options.progress = [&](std::size_t done, std::size_t total) {
    std::lock_guard<std::mutex> lock(state.mutex);
    listed = total;
    if (progress && !config.quiet && !state.stopped.load()) progress->Update(done, total);
  };

  state.stopRun = [&] { workerStop.request_stop(); };
  const RunRequest request{std::string(), config.toUtf8 ? Target::kUtf8 : Target::kGbk};
  std::thread worker([&] {
    RunBatch(request, window, workerStop.get_token(), options);
    mainQueue.Post([&finished] { finished.store(true); });
  });
  ServeRun(signals, mainQueue, state, finished);
  worker.join();
  // The count is erased, not ended with a line break, and after a stop signal so is
  // the echoed ^C: the summary, or the shell's prompt, starts on a clean line.
  if (progress && state.signal != 0) {
    progress->EraseAfterInterrupt();
  } else if (progress) {
    progress->Erase();
  }
  PrintRunEnd(config, state, listed, journal.get());

  ConvertOutcome outcome;
  outcome.signal = state.signal;
  outcome.exitCode = (state.outputFailed || state.summary.leftAlone() > 0) ? 1 : 0;
  return outcome;
}

}  // namespace txtenc::cli
