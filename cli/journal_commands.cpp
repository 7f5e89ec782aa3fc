#include "cli/journal_commands.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>

#include "journal/journal.h"
#include "journal/undo.h"

namespace txtenc::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitSome = 1;
constexpr int kExitNothing = 2;
constexpr int kExitStopped = 130;

int Usage(const std::string& message) {
  std::fprintf(stderr, "txtenc: %s (see txtenc --help)\n", message.c_str());
  return kExitNothing;
}

std::string LocalTime(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  char text[32] = "?";
  if (::localtime_r(&seconds, &local) != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  }
  return text;
}

std::unique_ptr<journal::Journal> OpenOrSay(const char* what) {
  std::string error;
  std::unique_ptr<journal::Journal> j =
      journal::Journal::Open(journal::DefaultJournalPath(), &error);
  if (!j) std::fprintf(stderr, "txtenc: %s: cannot open the journal: %s\n", what, error.c_str());
  return j;
}

// SIGINT and SIGTERM, taken through a descriptor that undo looks at between files.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    fd_ = ::signalfd(-1, &signals_, SFD_CLOEXEC | SFD_NONBLOCK);
    // Without a descriptor the signals keep their default: each file is restored
    // all or nothing, so ending the process between two steps is still safe.
    if (fd_ >= 0) ::sigprocmask(SIG_BLOCK, &signals_, nullptr);
  }
  ~StopSignals() {
    if (fd_ >= 0) ::close(fd_);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool Arrived() {
    signalfd_siginfo info{};
    return fd_ >= 0 && ::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
  }

 private:
  sigset_t signals_;
  int fd_ = -1;
};

}  // namespace

std::string JournalRefusal(const std::string& reason) {
  return "cannot keep the journal: " + reason + " (--no-journal runs without it)";
}

int ListRuns(const std::vector<std::string>& args) {
  if (!args.empty()) return Usage("runs takes no arguments");
  std::unique_ptr<journal::Journal> j = OpenOrSay("runs");
  if (!j) return kExitSome;
  const std::vector<journal::RunInfo> runs = j->Runs();
  if (runs.empty())
    std::fprintf(stderr, "txtenc: the journal at %s keeps no run\n", j->path().c_str());
  for (const journal::RunInfo& run : runs) {
    std::string state = journal::OutcomeName(run.outcome);
    if (run.undone) state += ", undone";
    std::printf("%lld\t%s\t%s\t%s\t%lld changed\t%s\t%s\n", static_cast<long long>(run.id),
                LocalTime(run.startedMs).c_str(), run.folder.c_str(), run.target.c_str(),
                static_cast<long long>(run.filesChanged), state.c_str(),
                journal::FaceName(run.face));
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitOk : kExitSome;
}

int UndoRun(const std::vector<std::string>& args) {
  std::optional<std::int64_t> which;
  if (args.size() > 1) return Usage("undo takes at most one RUN");
  if (args.size() == 1) {
    const std::string& a = args.front();
    const bool digits =
        !a.empty() && a.size() <= 18 && a.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoll(a) <= 0)
      return Usage("RUN is a run's number, as txtenc runs shows it");
    which = std::stoll(a);
  }
  StopSignals signals;
  std::unique_ptr<journal::Journal> j = OpenOrSay("undo");
  if (!j) return kExitNothing;
  std::atomic<bool> stop{false};
  bool outputFailed = false;
  const journal::UndoResult result =
      journal::UndoRun(*j, which, stop, [&](const std::string& path, journal::FileVerdict verdict) {
        if (verdict == journal::FileVerdict::kRestored) {
          std::printf("restored: %s\n", path.c_str());
        } else if (journal::IsPutBack(verdict)) {
          std::printf("%s: %s\n", journal::VerdictText(verdict), path.c_str());
        } else {
          std::printf("left alone (%s): %s\n", journal::VerdictText(verdict), path.c_str());
        }
        if (std::fflush(stdout) != 0) outputFailed = true;
        if (signals.Arrived()) stop.store(true);
      });
  switch (result.outcome) {
    case journal::UndoOutcome::kNothingToUndo:
    case journal::UndoOutcome::kStillRunning:
      std::fprintf(stderr, "txtenc: nothing to undo: %s\n", result.message.c_str());
      return kExitNothing;
    case journal::UndoOutcome::kStopped:
      return kExitStopped;
    case journal::UndoOutcome::kAllPutBack:
    case journal::UndoOutcome::kSomeLeftAlone:
      break;
  }
  std::fprintf(stderr, "txtenc: run %lld undone: %lld put back, %lld left alone\n",
               static_cast<long long>(result.run), static_cast<long long>(result.putBack),
               static_cast<long long>(result.leftAlone));
  if (outputFailed) return kExitSome;
  return result.outcome == journal::UndoOutcome::kAllPutBack ? kExitOk : kExitSome;
}

}  // namespace txtenc::cli
