#include "cli/convert.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "batch/run_batch.h"
#include "cli/journal_commands.h"
#include "cli/progress_line.h"
#include "cli/run_summary.h"
#include "journal/journal.h"
#include "platform/message_queue.h"

namespace txtenc::cli {
namespace {

// The terminal as the run's window. The run works on its own thread; every append
// is handed to the main thread, which also takes the signals, so a stop and the
// appends take effect in one order: after Ctrl-C nothing more is printed.
class TerminalWindow : public RunWindow {
 public:
  // `progress`, when there is one, is erased before each entry if the log goes to a
  // terminal too (it may be the same one); the next count draws it again.
  TerminalWindow(const ConvertConfig& config, std::shared_ptr<platform::MessageQueue> mainQueue,
                 const std::atomic<bool>& stopped, ProgressLine* progress, RunSummary* summary)
      : config_(config),
        mainQueue_(std::move(mainQueue)),
        stopped_(stopped),
        progress_(progress),
        summary_(summary),
        logOnTerminal_(::isatty(STDOUT_FILENO) == 1) {}

  std::string ReadFolderText() override { return config_.folder; }
  bool IsUtf8Checked() override { return config_.toUtf8; }

  void AppendLog(const std::string& text) override {
    std::promise<void> done;
    std::future<void> handled = done.get_future();
    mainQueue_->Post(platform::Message{1, [this, &text, &done] {
                                         if (!stopped_.load()) {
                                           if (progress_ && logOnTerminal_) progress_->Erase();
                                           std::fputs(text.c_str(), stdout);
                                           std::fputc(config_.nullTerminated ? '\0' : '\n', stdout);
                                           std::fflush(stdout);
                                           summary_->Count(text);
                                         }
                                         done.set_value();
                                       }});
    handled.wait();
  }

 private:
  const ConvertConfig& config_;
  std::shared_ptr<platform::MessageQueue> mainQueue_;
  const std::atomic<bool>& stopped_;
  ProgressLine* progress_;
  RunSummary* summary_;
  bool logOnTerminal_;
};

bool DumbTerminal() {
  const char* term = std::getenv("TERM");
  return term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0;
}

}  // namespace

int RunConvert(const ConvertConfig& config) {
  // Signals are taken by the main loop only: block them in every thread. Without a
  // signal descriptor they stay as they are, so Ctrl-C still ends the process (a
  // file in hand then keeps its old bytes; only its temporary may remain).
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd >= 0) pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Every replaced file's original is kept first; a run that could not keep them
  // does not start. A dry run writes nothing and needs none.
  std::unique_ptr<journal::Journal> journal;
  if (!config.dryRun && !config.noJournal) {
    std::string error;
    journal = journal::Journal::Open(journal::DefaultJournalPath(), &error);
    if (!journal) {
      std::fprintf(stderr, "txtenc: %s\n", JournalRefusal(error).c_str());
      return 1;
    }
  }
  if (config.dryRun && !config.quiet) std::fputs("txtenc: dry run: no file is written\n", stderr);
  // The terminal's last line: the count, unless quiet, and the place where an
  // interrupted run erases the echoed ^C.
  std::optional<ProgressLine> progress;
  if (::isatty(STDERR_FILENO) == 1) progress.emplace(stderr, DumbTerminal());
  RunSummary summary;
  std::size_t listed = 0;

  std::shared_ptr<platform::MessageQueue> mainQueue = platform::CurrentThreadQueue();
  std::atomic<bool> stopped{false};
  std::atomic<bool> workerStop{false};
  std::atomic<bool> finished{false};
  auto workerQueue = std::make_shared<platform::MessageQueue>();
  TerminalWindow window(config, mainQueue, stopped, progress ? &*progress : nullptr, &summary);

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
  options.progress = [&](std::size_t done, std::size_t total) {
    mainQueue->Post(platform::Message{2, [&, done, total] {
                                        listed = total;
                                        if (progress && !config.quiet && !stopped.load()) {
                                          progress->Update(done, total);
                                        }
                                      }});
  };

  std::thread worker([&] {
    platform::AdoptThreadQueue(workerQueue);
    RunBatch(window, workerStop, options);
    mainQueue->Post(platform::Message{3, [&finished] { finished.store(true); }});
  });

  pollfd fds[2] = {{signalFd, POLLIN, 0}, {mainQueue->WakeDescriptor(), POLLIN, 0}};
  while (!finished.load()) {
    if (::poll(fds, 2, 100) < 0 && errno != EINTR) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // keep serving the run
    }
    if (signalFd >= 0 && (fds[0].revents & POLLIN)) {
      signalfd_siginfo info{};
      [[maybe_unused]] const ssize_t n = ::read(signalFd, &info, sizeof info);
      stopped.store(true);
      workerStop.store(true);
      workerQueue->PostQuit();
    }
    mainQueue->ConsumeWake();
    platform::Message message;
    while (mainQueue->Peek(&message, true)) platform::DispatchMessage(message);
  }
  worker.join();
  if (signalFd >= 0) ::close(signalFd);
  // The count is erased, not ended with a line break, and after Ctrl-C so is the
  // echoed ^C: the summary, or the shell's prompt, starts on a clean line.
  if (progress && stopped.load()) {
    progress->EraseAfterInterrupt();
  } else if (progress) {
    progress->Erase();
  }
  if (!config.quiet) {
    const std::string line =
        summary.Line(config.toUtf8 ? "UTF-8" : "GBK", config.dryRun, stopped.load(), listed);
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  return stopped.load() ? 130 : 0;
}

}  // namespace txtenc::cli
