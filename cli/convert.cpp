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
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "batch/run_batch.h"
#include "cli/journal_commands.h"
#include "cli/output.h"
#include "cli/progress_line.h"
#include "cli/run_summary.h"
#include "journal/journal.h"
#include "platform/file_lock.h"
#include "platform/message_queue.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace txtenc::cli {
namespace {

// What the main thread knows about the run so far. Only the main thread writes it.
struct RunState {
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

// Prints one log entry on standard output, ended by a newline (or a NUL). A failed
// write stops the run; only a failure other than a closed pipe is worth a message.
void PrintEntry(const std::string& text, const ConvertConfig& config, RunState& state) {
  if (state.stopped.load()) return;
  if (state.progress != nullptr && state.logOnTerminal) state.progress->Erase();
  // A person at a terminal reads GBK-byte names decoded; a script gets the bytes.
  const std::string shown = state.logOnTerminal ? ForTerminal(text) : text;
  int error = 0;
  const platform::WriteResult result =
      platform::WriteAllTo(STDOUT_FILENO, shown + (config.nullTerminated ? '\0' : '\n'), &error);
  if (result == platform::WriteResult::kWritten) {
    state.summary.Count(text);
    return;
  }
  state.outputFailed = true;
  state.Stop();
  if (result == platform::WriteResult::kFailed) {
    std::fprintf(stderr, "%s\n", CannotWriteLine(error, "; the run stops here").c_str());
  }
}

// The terminal as the run's window. The run works on its own thread; every append
// is handed to the main thread, which also takes the signals, so a stop and the
// appends take effect in one order: after a stop nothing more is printed.
class TerminalWindow : public RunWindow {
 public:
  // `progress`, when there is one, is erased before each entry if the log goes to a
  // terminal too (it may be the same one); the next count draws it again.
  TerminalWindow(const ConvertConfig& config, std::shared_ptr<platform::MessageQueue> mainQueue,
                 RunState& state)
      : config_(config), mainQueue_(std::move(mainQueue)), state_(state) {}

  std::string ReadFolderText() override { return config_.folder; }
  bool IsUtf8Checked() override { return config_.toUtf8; }

  void AppendLog(const std::string& text) override {
    std::promise<void> done;
    std::future<void> handled = done.get_future();
    mainQueue_->Post(platform::Message{1, [this, &text, &done] {
                                         PrintEntry(text, config_, state_);
                                         done.set_value();
                                       }});
    handled.wait();
  }

 private:
  const ConvertConfig& config_;
  std::shared_ptr<platform::MessageQueue> mainQueue_;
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

}  // namespace

ConvertOutcome RunConvert(const ConvertConfig& config) {
  // Taken by the main loop only: made before the worker starts, so that the worker
  // inherits the blocked signals.
  platform::StopSignals signals;
  platform::IgnoreBrokenPipe();

  // Every replaced file's original is kept first; a run that could not keep them
  // does not start. A dry run writes nothing and needs none.
  std::unique_ptr<journal::Journal> journal;
  if (!config.dryRun && !config.noJournal) {
    std::string error;
    journal = journal::Journal::Open(journal::DefaultJournalPath(), &error);
    if (!journal) {
      std::fprintf(stderr, "txtenc: %s\n", JournalRefusal(error).c_str());
      return ConvertOutcome{1, 0};
    }
    // One run or undo at a time over a tree: another's files are not this run's.
    const std::string real = platform::RealPath(config.folder);
    if (!real.empty() && !journal->HoldTree(real, &error)) {
      std::fprintf(stderr, "txtenc: %s\n", error.c_str());
      return ConvertOutcome{1, 0};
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
      return ConvertOutcome{1, 0};
    }
  }
  if (config.dryRun && !config.quiet) std::fputs("txtenc: dry run: no file is written\n", stderr);
  // The terminal's last line: the count, unless quiet, and the place where an
  // interrupted run erases the echoed ^C.
  std::optional<ProgressLine> progress;
  if (platform::IsTerminal(STDERR_FILENO)) progress.emplace(stderr, DumbTerminal());
  std::size_t listed = 0;

  std::shared_ptr<platform::MessageQueue> mainQueue = platform::CurrentThreadQueue();
  RunState state;
  std::atomic<bool> workerStop{false};
  std::atomic<bool> finished{false};
  auto workerQueue = std::make_shared<platform::MessageQueue>();
  state.progress = progress ? &*progress : nullptr;
  state.logOnTerminal = platform::IsTerminal(STDOUT_FILENO);
  TerminalWindow window(config, mainQueue, state);

  BatchOptions options;
  options.pauseBetweenFiles = false;
  options.dryRun = config.dryRun;
  options.jobs = config.jobs != 0
                     ? config.jobs
                     : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 256);
  options.journal = journal.get();
  options.face = journal::Face::kCommandLine;
  options.noJournal = journal == nullptr;
  options.decide.utf8Mark = config.utf8Mark;
  options.decide.fromDetected = config.fromDetected;
  options.progress = [&](std::size_t done, std::size_t total) {
    mainQueue->Post(platform::Message{2, [&, done, total] {
                                        listed = total;
                                        if (progress && !config.quiet && !state.stopped.load()) {
                                          progress->Update(done, total);
                                        }
                                      }});
  };

  state.stopRun = [&] {
    workerStop.store(true);
    workerQueue->PostQuit();
  };
  std::thread worker([&] {
    platform::AdoptThreadQueue(workerQueue);
    RunBatch(window, workerStop, options);
    mainQueue->Post(platform::Message{3, [&finished] { finished.store(true); }});
  });

  pollfd fds[2] = {{signals.Descriptor(), POLLIN, 0}, {mainQueue->WakeDescriptor(), POLLIN, 0}};
  while (!finished.load()) {
    if (::poll(fds, 2, 100) < 0 && errno != EINTR) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // keep serving the run
    }
    if (fds[0].revents & POLLIN) {
      if (const int signal = signals.Take(); signal != 0 && state.signal == 0) {
        state.signal = signal;
        state.Stop();
      }
    }
    mainQueue->ConsumeWake();
    platform::PumpMessages(*mainQueue, platform::QuitHandling::kHandle);
  }
  worker.join();
  // The count is erased, not ended with a line break, and after a stop signal so is
  // the echoed ^C: the summary, or the shell's prompt, starts on a clean line.
  if (progress && state.signal != 0) {
    progress->EraseAfterInterrupt();
  } else if (progress) {
    progress->Erase();
  }
  // After a failed output the run ends with its message alone (or, for a closed
  // pipe, quietly): whoever reads the log is gone or cannot be written to.
  if (!config.quiet && !state.outputFailed) {
    const std::string line = state.summary.Line(config.toUtf8 ? "UTF-8" : "GBK", config.dryRun,
                                                state.stopped.load(), listed);
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  if (journal) {
    const std::string notice = journal->TakeNotice();
    if (!notice.empty()) std::fprintf(stderr, "txtenc: %s\n", notice.c_str());
  }

  ConvertOutcome outcome;
  outcome.signal = state.signal;
  outcome.exitCode = (state.outputFailed || state.summary.leftAlone() > 0) ? 1 : 0;
  return outcome;
}

}  // namespace txtenc::cli
