#include "cli/convert.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <thread>

#include "batch/run_batch.h"
#include "cli/journal_commands.h"
#include "journal/journal.h"
#include "platform/message_queue.h"
#include "platform/process.h"

namespace txtenc::cli {
namespace {

constexpr std::string_view kLeftAlonePrefix = "未修改编码";

// What the main thread knows about the run so far. Only the main thread writes it.
struct RunState {
  std::atomic<bool> stopped{false};  // nothing more is printed or replaced
  int signal = 0;
  bool outputFailed = false;
  bool anyLeftAlone = false;
  // Tells the run to stop; called on the main thread the moment `stopped` is set,
  // before the run is let go on, so that no further file is touched.
  std::function<void()> stopRun;

  void Stop() {
    if (stopped.exchange(true)) return;
    if (stopRun) stopRun();
  }
};

// Prints one log entry as a line on standard output. A failed write stops the run;
// only a failure other than a closed pipe is worth a message.
void PrintEntry(const std::string& text, RunState& state) {
  if (state.stopped.load()) return;
  if (std::string_view(text).substr(0, kLeftAlonePrefix.size()) == kLeftAlonePrefix) {
    state.anyLeftAlone = true;
  }
  int error = 0;
  const platform::WriteResult result = platform::WriteAllTo(STDOUT_FILENO, text + "\n", &error);
  if (result == platform::WriteResult::kWritten) return;
  state.outputFailed = true;
  state.Stop();
  if (result == platform::WriteResult::kFailed) {
    std::fprintf(stderr, "txtenc: cannot write to standard output: %s; the run stops here\n",
                 std::strerror(error));
  }
}

// The terminal as the run's window. The run works on its own thread; every append
// is handed to the main thread, which also takes the signals, so a stop and the
// appends take effect in one order: after a stop nothing more is printed.
class TerminalWindow : public RunWindow {
 public:
  TerminalWindow(const ConvertConfig& config, std::shared_ptr<platform::MessageQueue> mainQueue,
                 RunState& state)
      : config_(config), mainQueue_(std::move(mainQueue)), state_(state) {}

  std::string ReadFolderText() override { return config_.folder; }
  bool IsUtf8Checked() override { return config_.toUtf8; }

  void AppendLog(const std::string& text) override {
    std::promise<void> done;
    std::future<void> handled = done.get_future();
    mainQueue_->Post(platform::Message{1, [this, &text, &done] {
                                         PrintEntry(text, state_);
                                         done.set_value();
                                       }});
    handled.wait();
  }

 private:
  const ConvertConfig& config_;
  std::shared_ptr<platform::MessageQueue> mainQueue_;
  RunState& state_;
};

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
  }
  if (config.dryRun) std::fputs("txtenc: dry run: no file is written\n", stderr);
  const bool showProgress = platform::IsTerminal(STDERR_FILENO);

  std::shared_ptr<platform::MessageQueue> mainQueue = platform::CurrentThreadQueue();
  RunState state;
  std::atomic<bool> workerStop{false};
  std::atomic<bool> finished{false};
  auto workerQueue = std::make_shared<platform::MessageQueue>();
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
  if (showProgress) {
    options.progress = [&](std::size_t done, std::size_t total) {
      mainQueue->Post(platform::Message{2, [&state, done, total] {
                                          if (!state.stopped.load()) {
                                            std::fprintf(stderr, "\r%zu/%zu", done, total);
                                          }
                                        }});
    };
  }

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
  if (showProgress && !state.stopped.load()) std::fputc('\n', stderr);

  ConvertOutcome outcome;
  outcome.signal = state.signal;
  outcome.exitCode = (state.outputFailed || state.anyLeftAlone) ? 1 : 0;
  return outcome;
}

}  // namespace txtenc::cli
