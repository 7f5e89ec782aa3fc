#include "cli/journal_commands.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include "cli/json_lines.h"
#include "cli/output.h"
#include "journal/journal.h"
#include "journal/undo.h"
#include "platform/process.h"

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

}  // namespace

std::string JournalRefusal(const std::string& reason) {
  return "cannot keep the journal: " + reason + " (--no-journal runs without it)";
}

int ListRuns(const std::vector<std::string>& args) {
  const bool json = args.size() == 1 && args[0] == "--json";
  if (!args.empty() && !json) return Usage("runs takes no arguments but --json");
  std::unique_ptr<journal::Journal> j = OpenOrSay("runs");
  if (!j) return kExitSome;
  const std::vector<journal::RunInfo> runs = j->Runs();
  if (runs.empty())
    std::fprintf(stderr, "txtenc: the journal at %s keeps no run\n", j->path().c_str());
  for (const journal::RunInfo& run : runs) {
    if (json) {
      std::fputs(RunJson(RunFacts{run.id, LocalTime(run.startedMs), run.startedMs, run.folder,
                                  run.target, run.filesChanged, journal::OutcomeName(run.outcome),
                                  run.undone, journal::FaceName(run.face)})
                     .c_str(),
                 stdout);
      continue;
    }
    std::string state = journal::OutcomeName(run.outcome);
    if (run.undone) state += ", undone";
    std::printf("%lld\t%s\t%s\t%s\t%lld changed\t%s\t%s\n", static_cast<long long>(run.id),
                LocalTime(run.startedMs).c_str(), ForDescriptor(STDOUT_FILENO, run.folder).c_str(),
                run.target.c_str(), static_cast<long long>(run.filesChanged), state.c_str(),
                journal::FaceName(run.face));
  }
  if (json) {
    JsonObject summary;
    summary.Text("type", "summary").Number("runs", static_cast<std::int64_t>(runs.size()));
    std::fputs(summary.Line().c_str(), stdout);
  }
  return FinishStandardOutput() == 0 ? kExitOk : kExitSome;
}

int UndoRun(const std::vector<std::string>& given) {
  std::vector<std::string> args;
  bool json = false;
  for (const std::string& a : given) {
    if (a == "--json") {
      json = true;
    } else {
      args.push_back(a);
    }
  }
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
  // The stop signals are looked at between files; each file is restored all or
  // nothing, so a stop never leaves one half put back.
  platform::StopSignals signals;
  platform::IgnoreBrokenPipe();
  std::unique_ptr<journal::Journal> j = OpenOrSay("undo");
  if (!j) return kExitNothing;
  std::atomic<bool> stop{false};
  bool outputFailed = false;
  const bool onTerminal = platform::IsTerminal(STDOUT_FILENO);
  int signal = 0;
  const journal::UndoResult result =
      journal::UndoRun(*j, which, stop, [&](const std::string& name, journal::FileVerdict verdict) {
        const std::string path = onTerminal ? ForTerminal(name) : name;
        std::string line;
        if (json) {
          line = UndoneFileJson(name, verdict == journal::FileVerdict::kRestored,
                                journal::IsPutBack(verdict), journal::VerdictText(verdict));
        } else if (verdict == journal::FileVerdict::kRestored) {
          line = "restored: " + path + "\n";
        } else if (journal::IsPutBack(verdict)) {
          line = std::string(journal::VerdictText(verdict)) + ": " + path + "\n";
        } else {
          line = "left alone (" + std::string(journal::VerdictText(verdict)) + "): " + path + "\n";
        }
        if (!outputFailed) {
          // A failed write stops the undo; only a failure other than a closed pipe is
          // worth a message.
          int error = 0;
          const platform::WriteResult written = platform::WriteAllTo(STDOUT_FILENO, line, &error);
          if (written != platform::WriteResult::kWritten) {
            outputFailed = true;
            stop.store(true);
            if (written == platform::WriteResult::kFailed) {
              std::fprintf(stderr, "%s\n", CannotWriteLine(error, "; undo stops here").c_str());
            }
          }
        }
        if (signal == 0) signal = signals.Take();
        if (signal != 0) stop.store(true);
      });
  if (signal == 0) signal = signals.Take();
  if (signal != 0) {
    // Ended as convert ends after a stop signal: by that same signal.
    std::fflush(nullptr);
    platform::EndBySignal(signal);
    return kExitStopped;
  }
  switch (result.outcome) {
    case journal::UndoOutcome::kNothingToUndo:
    case journal::UndoOutcome::kStillRunning:
      std::fprintf(stderr, "txtenc: nothing to undo: %s\n", result.message.c_str());
      return kExitNothing;
    case journal::UndoOutcome::kStopped:
      if (outputFailed) return kExitSome;
      return kExitStopped;
    case journal::UndoOutcome::kAllPutBack:
    case journal::UndoOutcome::kSomeLeftAlone:
      break;
  }
  // After a failed output, as after convert's, the message stands alone.
  if (outputFailed) return kExitSome;
  std::fprintf(stderr, "txtenc: run %lld undone: %lld put back, %lld left alone\n",
               static_cast<long long>(result.run), static_cast<long long>(result.putBack),
               static_cast<long long>(result.leftAlone));
  if (json) {
    JsonObject summary;
    summary.Text("type", "summary")
        .Number("run", result.run)
        .Number("put_back", result.putBack)
        .Number("left_alone", result.leftAlone);
    int error = 0;
    const platform::WriteResult written =
        platform::WriteAllTo(STDOUT_FILENO, summary.Line(), &error);
    if (written == platform::WriteResult::kFailed) {
      std::fprintf(stderr, "%s\n", CannotWriteLine(error).c_str());
    }
    if (written != platform::WriteResult::kWritten) return kExitSome;
  }
  return result.outcome == journal::UndoOutcome::kAllPutBack ? kExitOk : kExitSome;
}

}  // namespace txtenc::cli
