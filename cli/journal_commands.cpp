/*
 * Implements the runs and undo commands on top of the journal. ListRuns opens the journal only to
 * read and prints each kept run as one tab-separated line or one JSON object, then a JSON summary
 * when asked. UndoRun parses its options, sets up stop-signal handling, opens the journal, and
 * hands journal::UndoRun a callback that prints one line per file. That callback is where failed
 * writes and stop signals are noticed, and both set the shared atomic stop flag that the undo is
 * given. Afterwards a caught signal ends the process by that signal; otherwise EndUndo prints the
 * summary and picks the exit status.
 */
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

// Exit statuses for runs and undo: 0 done, 1 some file left alone or a failed output, 2 nothing
// done or a usage error.
constexpr int kExitOk = 0;
constexpr int kExitSome = 1;
constexpr int kExitNothing = 2;
// 130 is what a shell shows after Ctrl-C; it is returned when the undo reports itself stopped and
// no output had failed.
constexpr int kExitStopped = 130;

// Same message form as the other commands' usage errors, and it returns 2 so that a caller can
// return its result directly.
int Usage(const std::string& message) {
  std::fprintf(stderr, "txtenc: %s (see txtenc --help)\n", message.c_str());
  return kExitNothing;
}

// Milliseconds since the epoch become local wall-clock text; the division truncates, so 5999 ms is
// second 5.
std::string LocalTime(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  // When localtime_r fails, the field shows "?" instead of being empty, so the line keeps all of
  // its columns.
  char text[32] = "?";
  if (::localtime_r(&seconds, &local) != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  }
  return text;
}

// Uses Journal::Open, not the read-only OpenToRead that runs uses. On failure it prints the
// reason, prefixed by the command named in `what`, and returns null, so the caller only has to
// test the pointer.
std::unique_ptr<journal::Journal> OpenOrSay(const char* what) {
  std::string error;
  std::unique_ptr<journal::Journal> j =
      journal::Journal::Open(journal::DefaultJournalPath(), &error);
  if (!j) std::fprintf(stderr, "txtenc: %s: cannot open the journal: %s\n", what, error.c_str());
  return j;
}

// Control characters (a tab or a line break in a folder's name would break the
// line's columns) as C escapes, and the backslash too so that they read back.
std::string EscapeControls(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    // The backslash is doubled first, so an escape written here can never be confused with a
    // backslash that was already in the name.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20 || u == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// The state column is the outcome name plus at most one note, chosen in this order: dropped
// originals, then fully undone, then partly undone. A run that was partly undone with 3 files left
// reads "<outcome>, partly undone (3 left)".
std::string StateOf(const journal::RunInfo& run) {
  std::string state = journal::OutcomeName(run.outcome);
  if (run.droppedMs != 0) {
    state += ", originals dropped " + LocalTime(run.droppedMs);
  } else if (run.undone) {
    state += ", undone";
  } else if (run.partlyUndone) {
    state += ", partly undone (" + std::to_string(run.filesLeft) + " left)";
  }
  return state;
}

}  // namespace

// The wording names --no-journal, so a user who cannot keep a journal learns how to run without
// one.
std::string JournalRefusal(const std::string& reason) {
  return "cannot keep the journal: " + reason + " (--no-journal runs without it)";
}

int ListRuns(const std::vector<std::string>& args) {
  // --json is accepted only as the single argument; two copies of it, or any other word, are a
  // usage error.
  const bool json = args.size() == 1 && args[0] == "--json";
  if (!args.empty() && !json) return Usage("runs takes no arguments but --json");
  // Looking only: no journal is made where there is none, and nothing is cleaned up
  // (completion runs this on every Tab).
  const std::string path = journal::DefaultJournalPath();
  std::string error;
  std::unique_ptr<journal::Journal> j = journal::Journal::OpenToRead(path, &error);
  // A null journal with no error text is taken as a journal that keeps no runs. Only a null
  // journal that comes with an error text is a failure, with exit 1.
  if (!j && !error.empty()) {
    std::fprintf(stderr, "txtenc: runs: cannot open the journal: %s\n", error.c_str());
    return kExitSome;
  }
  const std::vector<journal::RunInfo> runs = j ? j->Runs() : std::vector<journal::RunInfo>();
  // The note goes to standard error, so standard output carries nothing but runs; in JSON mode the
  // summary still follows, with runs 0.
  if (runs.empty()) std::fprintf(stderr, "txtenc: the journal at %s keeps no run\n", path.c_str());
  for (const journal::RunInfo& run : runs) {
    if (json) {
      RunFacts facts;
      facts.run = run.id;
      facts.started = LocalTime(run.startedMs);
      facts.startedMs = run.startedMs;
      facts.folder = run.folder;
      facts.target = run.target;
      facts.filesChanged = run.filesChanged;
      facts.outcome = journal::OutcomeName(run.outcome);
      facts.undone = run.undone;
      // files_left is nonzero only for a run that was undone in part; in every other case it is 0,
      // whatever filesLeft holds.
      facts.filesLeft = run.partlyUndone ? run.filesLeft : 0;
      facts.originalsDroppedMs = run.droppedMs;
      facts.face = journal::FaceName(run.face);
      std::fputs(RunJson(facts).c_str(), stdout);
      continue;
    }
    // The fields are separated by tabs. The folder is escaped first, so a tab or a newline in its
    // name cannot shift the columns, and then passed through ForDescriptor for standard output.
    std::printf("%lld\t%s\t%s\t%s\t%lld changed\t%s\t%s\n", static_cast<long long>(run.id),
                LocalTime(run.startedMs).c_str(),
                ForDescriptor(STDOUT_FILENO, EscapeControls(run.folder)).c_str(),
                run.target.c_str(), static_cast<long long>(run.filesChanged), StateOf(run).c_str(),
                journal::FaceName(run.face));
  }
  if (json) {
    JsonObject summary;
    summary.Text("type", "summary").Number("runs", static_cast<std::int64_t>(runs.size()));
    std::fputs(summary.Line().c_str(), stdout);
  }
  // The results of the printf and fputs calls above are not checked; a write error shows only
  // here, as a nonzero FinishStandardOutput, which becomes exit 1.
  return FinishStandardOutput() == 0 ? kExitOk : kExitSome;
}

namespace {

// json and nullTerminated come from the options and are never both set. onTerminal is set from
// standard output before the undo starts.
struct UndoOutput {
  bool json = false;
  bool nullTerminated = false;
  bool onTerminal = false;
};

// One file's line: what became of it, then its name.
std::string UndoLine(const std::string& name, journal::FileVerdict verdict,
                     const UndoOutput& output) {
  if (output.json) {
    return UndoneFileJson(name, verdict == journal::FileVerdict::kRestored,
                          journal::IsPutBack(verdict), journal::VerdictText(verdict));
  }
  // Names go through ForTerminal only when standard output is a terminal; piped output gets the
  // raw bytes, so scripts see the exact path.
  const std::string path = output.onTerminal ? ForTerminal(name) : name;
  std::string line;
  // kRestored is tested before IsPutBack, so a file restored now always reads "restored:", and the
  // verdict text is used only for the other two forms.
  if (verdict == journal::FileVerdict::kRestored) {
    line = "restored: " + path;
  } else if (journal::IsPutBack(verdict)) {
    line = std::string(journal::VerdictText(verdict)) + ": " + path;
  } else {
    line = "left alone (" + std::string(journal::VerdictText(verdict)) + "): " + path;
  }
  // With -0 each line ends in a NUL, so names that hold newlines still split correctly.
  line += output.nullTerminated ? '\0' : '\n';
  return line;
}

// The undo's last words and its exit status, once every file's line is out.
int EndUndo(const journal::UndoResult& result, const UndoOutput& output, bool outputFailed) {
  // The nothing-to-undo, still-running and busy outcomes print their reason and return 2 before
  // any summary is printed.
  switch (result.outcome) {
    case journal::UndoOutcome::kNothingToUndo:
    case journal::UndoOutcome::kStillRunning:
      std::fprintf(stderr, "txtenc: nothing to undo: %s\n", result.message.c_str());
      // partlyUndone holds the number of a run that was undone in part, and 0 when there is none;
      // the hint names that run for a retry.
      if (result.partlyUndone != 0) {
        std::fprintf(stderr,
                     "txtenc: run %lld was undone in part; txtenc undo %lld tries the files it "
                     "left\n",
                     static_cast<long long>(result.partlyUndone),
                     static_cast<long long>(result.partlyUndone));
      }
      return kExitNothing;
    case journal::UndoOutcome::kBusy:
      std::fprintf(stderr, "txtenc: cannot undo now: %s\n", result.message.c_str());
      return kExitNothing;
    case journal::UndoOutcome::kStopped:
      // A failed write has already printed its own message, and 1 wins over 130, so the status
      // shows the output failure.
      if (outputFailed) return kExitSome;
      return kExitStopped;
    case journal::UndoOutcome::kAllPutBack:
    case journal::UndoOutcome::kSomeLeftAlone:
      break;
  }
  // After a failed output, as after convert's, the message stands alone.
  if (outputFailed) return kExitSome;
  // With 4 files put back and 1 left alone this prints "run N partly undone: 4 put back, 1 left
  // alone ...", and the function returns 1.
  if (result.leftAlone > 0) {
    std::fprintf(stderr,
                 "txtenc: run %lld partly undone: %lld put back, %lld left alone (txtenc undo "
                 "%lld tries those again)\n",
                 static_cast<long long>(result.run), static_cast<long long>(result.putBack),
                 static_cast<long long>(result.leftAlone), static_cast<long long>(result.run));
  } else {
    std::fprintf(stderr, "txtenc: run %lld undone: %lld put back, 0 left alone\n",
                 static_cast<long long>(result.run), static_cast<long long>(result.putBack));
  }
  if (output.json) {
    JsonObject summary;
    summary.Text("type", "summary")
        .Number("run", result.run)
        .Number("put_back", result.putBack)
        .Number("left_alone", result.leftAlone);
    // The JSON summary comes after the summary on standard error; a failed write here turns what
    // would be exit 0 into 1.
    if (WriteStandardOutput(summary.Line()) != platform::WriteResult::kWritten) return kExitSome;
  }
  return result.outcome == journal::UndoOutcome::kAllPutBack ? kExitOk : kExitSome;
}

}  // namespace

int UndoRun(const std::vector<std::string>& args) {
  std::optional<std::int64_t> which;
  UndoOutput output;
  std::vector<std::string> runArgs;
  // Options may come before or after RUN. Any word other than --json, -0 or --null is taken as a
  // RUN, so an unknown option ends as the invalid-RUN usage error.
  for (const std::string& a : args) {
    if (a == "--json") {
      output.json = true;
    } else if (a == "-0" || a == "--null") {
      output.nullTerminated = true;
    } else {
      runArgs.push_back(a);
    }
  }
  if (output.json && output.nullTerminated) {
    return Usage("--json and --null do not go together");
  }
  if (runArgs.size() > 1) return Usage("undo takes at most one RUN");
  if (runArgs.size() == 1) {
    const std::string& a = runArgs.front();
    // At most 18 digits keeps stoll inside the int64 range, since 19 digits could overflow and
    // throw. Words such as "0" or "000" pass the digit test and are refused by the <= 0 check.
    const bool digits =
        !a.empty() && a.size() <= 18 && a.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoll(a) <= 0)
      return Usage("RUN is a run's number, as txtenc runs shows it");
    which = std::stoll(a);
  }
  // The stop signals are looked at between files; each file is restored all or
  // nothing, so a stop never leaves one half put back.
  platform::StopSignals signals;
  // A reader that goes away then shows up as a failed write, which stops the undo with 1.
  platform::IgnoreBrokenPipe();
  std::unique_ptr<journal::Journal> j = OpenOrSay("undo");
  // OpenOrSay has already printed why the journal could not be opened.
  if (!j) return kExitNothing;
  std::atomic<bool> stop{false};
  bool outputFailed = false;
  output.onTerminal = platform::IsTerminal(STDOUT_FILENO);
  int signal = 0;
  const journal::UndoResult result =
      journal::UndoRun(*j, which, stop, [&](const std::string& name, journal::FileVerdict verdict) {
        // Once a write has failed, no more lines are tried, but stop signals are still taken.
        if (!outputFailed) {
          // A failed write stops the undo; only a failure other than a closed pipe is
          // worth a message.
          if (WriteStandardOutput(UndoLine(name, verdict, output), "; undo stops here") !=
              platform::WriteResult::kWritten) {
            outputFailed = true;
            stop.store(true);
          }
        }
        // The first signal taken is kept and never overwritten; each later call then only sets the
        // stop flag again.
        if (signal == 0) signal = signals.Take();
        if (signal != 0) stop.store(true);
      });
  // This catches a signal that came after the last file's callback, or during an undo that went
  // through no file at all.
  if (signal == 0) signal = signals.Take();
  if (signal != 0) {
    // Ended as convert ends after a stop signal: by that same signal.
    std::fflush(nullptr);
    platform::EndBySignal(signal);
    return kExitStopped;
  }
  return EndUndo(result, output, outputFailed);
}

}  // namespace txtenc::cli
