// txtenc: the command-line face of the converter. main() turns argv into a
// command and its settings; the core never sees argv. Exit codes: 0 done, 1 some
// file left alone or unreadable, or output failed, 2 usage error; a run stopped by a
// signal ends by that signal.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/convert.h"
#include "cli/journal_commands.h"
#include "cli/json_lines.h"
#include "cli/output.h"
#include "cli/verdict_line.h"
#include "codec/encoding_names.h"
#include "codec/read_file.h"
#include "platform/file_status.h"
#include "platform/process.h"

namespace {

// Statuses for main and the commands parsed in this file; a signal ends the process instead of
// returning a status.
enum ExitCode : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

// The help texts. Every example line ("  txtenc ...") runs as written when pasted
// into a shell in a folder of text files; a test runs each of them.
constexpr const char* kUsage =
    "usage: txtenc convert --to utf-8|gbk [OPTIONS] FILE|FOLDER...\n"
    "       txtenc runs [--json]\n"
    "       txtenc undo [--json] [RUN]\n"
    "       txtenc detect [-0|--json] [--verdict] FILE...\n"
    "       txtenc COMMAND --help\n"
    "       txtenc --help | --version\n"
    "\n"
    "Makes every *.txt file below a folder, at any depth, use one encoding: UTF-8\n"
    "(with a byte-order mark) or GBK. A file is either completely rewritten or left\n"
    "exactly as it was, and standard output gets one log entry per file.\n"
    "\n"
    "commands:\n"
    "  convert  rewrite each FILE, and the *.txt files under each FOLDER, that are\n"
    "           not in the target yet\n"
    "  runs     list the runs the journal keeps, to undo one\n"
    "  undo     put back the originals of the files a run replaced\n"
    "  detect   print each file's detected encoding, a tab, and the path\n"
    "\n"
    "options:\n"
    "  -h, --help     print this help, or with a COMMAND that command's help\n"
    "  -V, --version  print the version\n"
    "\n"
    "exit status:\n"
    "  0    done: every file converted or already in the target (convert), every\n"
    "       file put back (undo), every FILE read (detect)\n"
    "  1    some file left alone or unreadable, the journal could not be kept, or\n"
    "       standard output could not be written\n"
    "  2    usage error: a wrong command, option or FOLDER; undo: nothing to undo\n"
    "  A run stopped by SIGINT, SIGTERM, SIGHUP or SIGQUIT ends by that same signal\n"
    "  (a shell shows 130 for Ctrl-C, 143 for SIGTERM).\n"
    "\n"
    "examples:\n"
    "  txtenc convert --to utf-8 --dry-run .\n"
    "  txtenc convert --to utf-8 .\n"
    "  txtenc convert --to utf-8 --include '*.srt' --include '*.ass' --exclude .git .\n"
    "  txtenc detect *.txt\n"
    "\n"
    "The log entries are described in man txtenc.\n";

// Every option listed here is accepted by ParseConvert, in the short and the long forms shown.
constexpr const char* kConvertHelp =
    "usage: txtenc convert --to utf-8|gbk [OPTIONS] FILE|FOLDER...\n"
    "\n"
    "Rewrites each FILE, whatever its name, and every *.txt file under each FOLDER, at\n"
    "any depth, that is not in the target encoding yet, argument by argument.\n"
    "Standard output is the log: one entry per file, then 修改完毕.\n"
    "Standard error shows the progress on a terminal, and a summary at the end.\n"
    "\n"
    "options:\n"
    "  -t, --to utf-8|gbk  the target encoding (required); UTF-8 is written with a\n"
    "                      byte-order mark\n"
    "  -n, --dry-run       decide and log as a real run would, but write nothing\n"
    "  -q, --quiet         no progress and no summary on standard error\n"
    "  -0, --null          end each log entry with a NUL instead of a newline\n"
    "      --no-bom        write UTF-8 without the byte-order mark\n"
    "      --from-detected also convert files the detector names as another\n"
    "                      encoding (Big5, Shift_JIS, EUC-KR, a single-byte code\n"
    "                      page...) from that encoding, where every byte decodes\n"
    "                      in it and reads as text\n"
    "      --no-journal    keep no originals (the run cannot be undone)\n"
    "      --include GLOB  list the files under a FOLDER whose names match GLOB\n"
    "                      (* any characters, ? one; letters without case) in place\n"
    "                      of *.txt; may be given again for more names\n"
    "      --exclude GLOB  leave out the files and folders whose names match GLOB\n"
    "                      (an excluded folder is not entered and gets no entry);\n"
    "                      may be given again\n"
    "  -k, --keep-date     each converted file keeps its modification time\n"
    "      --json          JSON Lines on standard output instead of the log: one\n"
    "                      object per file, then one with the counts\n"
    "  -j, --jobs N        decide N files at once (default: one per online\n"
    "                      processor; 1 handles one file after another); the log\n"
    "                      is the same\n"
    "  -h, --help          print this help\n"
    "      --              every later argument is a FILE or FOLDER, even if it\n"
    "                      starts with -\n"
    "\n"
    "exit status:\n"
    "  0    every file converted or already in the target\n"
    "  1    some file left alone (an entry starting 未修改编码), standard output\n"
    "       could not be written, or the journal could not be kept (the run did\n"
    "       not start; --no-journal runs without it)\n"
    "  2    usage error: a wrong option, or a FILE or FOLDER that does not exist\n"
    "  A run stopped by SIGINT, SIGTERM, SIGHUP or SIGQUIT completely rewrites or\n"
    "  leaves the file in hand and ends by that same signal (a shell shows 130 for\n"
    "  Ctrl-C).\n"
    "\n"
    "examples:\n"
    "  txtenc convert --to utf-8 --dry-run .\n"
    "  txtenc convert -q --to gbk . > convert.log\n"
    "  txtenc convert --to utf-8 --no-bom .\n"
    "  txtenc convert --jobs 1 --to gbk .\n"
    "  txtenc convert -0 --to utf-8 . | tr '\\0' '\\n'\n"
    "  txtenc convert -k --to utf-8 --include '*.srt' --include '*.lrc' .\n"
    "  txtenc convert -q --json --to utf-8 . | python3 -m json.tool --json-lines\n";

constexpr const char* kRunsHelp =
    "usage: txtenc runs [--json]\n"
    "\n"
    "Lists the runs the journal keeps, newest first, one line each with tabs between\n"
    "the fields: number, start time, folder, target, files changed, how it ended\n"
    "(finished, stopped, died; undone), and window or command line. The journal is\n"
    "$XDG_STATE_HOME/txtenc/journal.db (~/.local/state/txtenc/journal.db).\n"
    "\n"
    "options:\n"
    "      --json  JSON Lines instead: one object per run, then one with the count\n"
    "\n"
    "examples:\n"
    "  txtenc runs\n";

// The usage line shows -0 and --json as alternatives because UndoRun refuses the two together.
constexpr const char* kUndoHelp =
    "usage: txtenc undo [-0|--json] [RUN]\n"
    "\n"
    "Puts back the original bytes, and the modification time, of every file that the\n"
    "newest run not yet undone (or run number RUN, as txtenc runs shows it)\n"
    "replaced, where the file still holds what the run wrote. One line per file on\n"
    "standard output. A run undone in part (some files left alone) is tried again,\n"
    "for the files left, by txtenc undo RUN.\n"
    "\n"
    "options:\n"
    "  -0, --null  end each line with a NUL instead of a newline\n"
    "      --json  JSON Lines instead: one object per file, then one with the counts\n"
    "\n"
    "exit status:\n"
    "  0    every file holds its original bytes again\n"
    "  1    some files were left alone (each line says why)\n"
    "  2    nothing to undo, another txtenc is undoing the run or working on its\n"
    "       folder, or a usage error\n"
    "  Stopped by SIGINT, SIGTERM, SIGHUP or SIGQUIT between two files, it ends by\n"
    "  that same signal (130 for Ctrl-C); txtenc undo again finishes it.\n"
    "\n"
    "examples:\n"
    "  txtenc convert -q --to utf-8 . > /dev/null && txtenc undo\n";

// --from-detected is shown nested under --verdict because Detect refuses it without --verdict.
constexpr const char* kDetectHelp =
    "usage: txtenc detect [-0|--json] [--verdict [--from-detected]] FILE...\n"
    "\n"
    "Prints each file's detected encoding, a tab, and the path, one line per file in\n"
    "the order given. The encoding is one of UTF-8, UTF-16, UTF-32, GBK, GB18030 and\n"
    "HZ-GB-2312. Nothing is written.\n"
    "\n"
    "options:\n"
    "  -0, --null       end each line with a NUL instead of a newline\n"
    "      --verdict    between the encoding and the path, add (each after a tab)\n"
    "                   the detector's own verdict (- for none) and what a run to\n"
    "                   UTF-8 and a run to GBK would do: \"convert from NAME\",\n"
    "                   \"already\", or \"left alone (REASON)\" as its log says\n"
    "      --from-detected  with --verdict: as convert --from-detected would\n"
    "      --json       JSON Lines instead: one object per FILE (a FILE that cannot\n"
    "                   be read too), then one with the counts\n"
    "  -h, --help       print this help\n"
    "      --           every later argument is a FILE, even if it starts with -\n"
    "\n"
    "exit status:\n"
    "  0  every FILE read\n"
    "  1  some FILE could not be read (a message on standard error says why), or\n"
    "     standard output could not be written\n"
    "  2  usage error\n"
    "\n"
    "examples:\n"
    "  txtenc detect *.txt\n"
    "  txtenc detect --verdict *.txt\n";

// Same message form as the journal commands' usage errors; it returns 2, so callers return its
// result directly.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "txtenc: %s (see txtenc --help)\n", message.c_str());
  return kExitUsage;
}

// More workers than this gain nothing (the disk is the limit long before) and would
// hold more files open than a process may commonly have.
constexpr std::size_t kMaxJobs = 256;

// A whole decimal number from 1 to kMaxJobs, nothing else.
bool ParseJobs(const std::string& text, std::size_t* jobs) {
  // More than three digits can never fall within 1 to 256, and refusing them first keeps value
  // from overflowing. For example "4" gives 4, while "0" and "300" pass this check and fail the
  // range check below.
  if (text.empty() || text.size() > 3) return false;
  std::size_t value = 0;
  for (const char c : text) {
    // Signs, spaces and any other characters are refused, so "+4" and " 4" both fail.
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  if (value < 1 || value > kMaxJobs) return false;
  *jobs = value;
  return true;
}

// The exit status is FinishStandardOutput's result, so a failed write of help or version text
// still shows in the status.
int Print(const char* text) {
  std::fputs(text, stdout);
  return txtenc::cli::FinishStandardOutput();
}

bool IsHelp(std::string_view a) { return a == "-h" || a == "--help"; }

// Splits bundled short options ("-nq0" into "-n", "-q", "-0"); "-t" and "-j" may come
// last in a bundle and take the next argument, or carry their value ("-tgbk", "-j4").
// Everything after "--" is left as it is.
std::vector<std::string> Unbundle(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  bool operandsOnly = false;
  for (const std::string& a : args) {
    // These words pass through unchanged: words of two characters or fewer, words that do not
    // start with -, long options, and every word after "--". The word "--" itself is passed
    // through and marks the rest as operands.
    if (operandsOnly || a.size() <= 2 || a[0] != '-' || a[1] == '-') {
      operandsOnly = operandsOnly || a == "--";
      out.push_back(a);
      continue;
    }
    // Each letter becomes its own option, e.g. "-nq0" gives "-n", "-q", "-0" and "-ntgbk" gives
    // "-n", "-t", "gbk". Unknown letters are split too and are refused later by the command.
    for (std::size_t i = 1; i < a.size(); ++i) {
      out.push_back(std::string("-") + a[i]);
      // A t or j with letters after it ends the bundle, and the rest of the word is its value;
      // with nothing after it, the next word is read as its value.
      if ((a[i] == 't' || a[i] == 'j') && i + 1 < a.size()) {
        out.push_back(a.substr(i + 1));
        break;
      }
    }
  }
  return out;
}

// Why `path` gives no encoding, or null when it can be read.
const char* WhyUnreadable(const std::string& path, txtenc::ReadOutcome outcome) {
  // Text and empty files count as readable; any other read outcome is explained from the path's
  // status at the time of this call.
  if (outcome == txtenc::ReadOutcome::kText || outcome == txtenc::ReadOutcome::kEmpty) {
    return nullptr;
  }
  // A "-" that gave no text gets its own message instead of a status lookup.
  if (path == "-") return "reading standard input is not supported";
  switch (txtenc::platform::StatusOf(path).kind) {
    case txtenc::platform::PathKind::kMissing:
      return "no such file";
    case txtenc::platform::PathKind::kFolder:
      return "is a folder";
    case txtenc::platform::PathKind::kOther:
      return "not a regular file";
    // A path that is a regular file but still gave no text is reported as "cannot be read".
    default:
      return "cannot be read";
  }
}

// Every field comes from the command line except onTerminal, which Detect sets from standard
// output before the first file.
struct DetectOptions {
  bool nullTerminated = false;
  bool verdict = false;
  bool fromDetected = false;
  bool json = false;
  bool onTerminal = false;
};

// Writes to standard output; false when the command must end (said so, unless the
// reader has gone).
bool WriteToOutput(const std::string& bytes) {
  return txtenc::cli::WriteStandardOutput(bytes) == txtenc::platform::WriteResult::kWritten;
}

// One FILE's line (or, when it cannot be read, its message). False when the output
// failed; `unreadable` counts the files that could not be read.
bool DetectOne(const std::string& path, const DetectOptions& options, std::int64_t* unreadable) {
  // "-" is never opened; it gets an empty TextFile and is judged by WhyUnreadable.
  const txtenc::TextFile file = path == "-" ? txtenc::TextFile{} : txtenc::ReadTextFile(path);
  const char* why = WhyUnreadable(path, file.outcome);
  std::optional<txtenc::cli::FileVerdict> verdicts;
  if (why == nullptr && options.verdict) {
    // VerdictOf works from the path rather than from `file`; when it gives nothing, the file is
    // counted as unreadable even though the first read worked.
    verdicts = txtenc::cli::VerdictOf(path, options.fromDetected);
    if (!verdicts) why = "cannot be read";
  }
  // The message always goes to standard error, and in JSON mode an unreadable object also goes to
  // standard output, so that each FILE gets one object. An unreadable file does not stop the loop;
  // only a failed write does.
  if (why != nullptr) {
    std::fprintf(stderr, "txtenc: %s: %s\n", txtenc::cli::ForDescriptor(STDERR_FILENO, path).c_str(),
                 why);
    ++*unreadable;
    return !options.json || WriteToOutput(txtenc::cli::UnreadableJson(path, why));
  }
  std::string line;
  if (options.json) {
    line = txtenc::cli::DetectedJson(path, file.encodingName, file.detectorName,
                                     file.identity.size, verdicts ? &*verdicts : nullptr);
  } else {
    // With --verdict, VerdictLine gives the encoding and the extra tab-separated fields; the path
    // is always the last field.
    const std::string fields =
        options.verdict ? txtenc::cli::VerdictLine(path, file.encodingName, options.fromDetected)
                        : file.encodingName;
    line = fields + "\t" + (options.onTerminal ? txtenc::cli::ForTerminal(path) : path) +
           (options.nullTerminated ? '\0' : '\n');
  }
  return WriteToOutput(line);
}

int Detect(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  DetectOptions options;
  const std::vector<std::string> words = Unbundle(args);
  // Options may be mixed with FILEs. A lone "-" is a FILE, and every other word that starts with -
  // must be a known option.
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& a = words[i];
    if (IsHelp(a)) return Print(kDetectHelp);
    if (a == "-0" || a == "--null") {
      options.nullTerminated = true;
    } else if (a == "--json") {
      options.json = true;
    } else if (a == "--verdict") {
      options.verdict = true;
    } else if (a == "--from-detected") {
      options.fromDetected = true;
    } else if (a == "--") {
      // Everything after "--" is a FILE, even words that start with -.
      files.insert(files.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option '" + a + "' for detect");
    } else {
      files.push_back(a);
    }
  }
  // These checks come after the loop, so the order of the options does not matter.
  if (files.empty()) return UsageError("detect needs at least one FILE");
  if (options.fromDetected && !options.verdict) {
    return UsageError("--from-detected needs --verdict for detect");
  }
  if (options.json && options.nullTerminated) {
    return UsageError("--json and --null do not go together");
  }
  txtenc::platform::IgnoreBrokenPipe();
  options.onTerminal = txtenc::platform::IsTerminal(STDOUT_FILENO);
  std::int64_t unreadable = 0;
  for (const std::string& path : files) {
    // The first failed write ends detect with 1 at once, and the JSON summary is never written.
    if (!DetectOne(path, options, &unreadable)) return kExitFailed;
  }
  if (options.json) {
    txtenc::cli::JsonObject summary;
    summary.Text("type", "summary")
        .Number("files", static_cast<std::int64_t>(files.size()))
        .Number("detected", static_cast<std::int64_t>(files.size()) - unreadable)
        .Number("unreadable", unreadable);
    if (!WriteToOutput(summary.Line())) return kExitFailed;
  }
  return unreadable > 0 ? kExitFailed : kExitOk;
}

// Says what is wrong with a FILE or FOLDER argument, or nothing when it names one.
std::string ArgumentProblem(const std::string& argument) {
  // An empty argument is refused before any status lookup, with a hint to give "." for the current
  // folder.
  if (argument.empty()) return "an empty FILE or FOLDER argument (for the current folder, give .)";
  const txtenc::platform::PathStatus status = txtenc::platform::StatusOf(argument);
  // Anything that exists, of any kind, is accepted here; only a missing path is a problem.
  if (status.kind != txtenc::platform::PathKind::kMissing) return {};
  const std::string shown = txtenc::cli::ForDescriptor(STDERR_FILENO, argument);
  // ENOENT and ENOTDIR mean the path is absent, e.g. a/b where a is a file. Any other error, such
  // as EACCES, is shown with strerror's text.
  if (status.error == ENOENT || status.error == ENOTDIR) return "no such file or folder: " + shown;
  return "cannot reach " + shown + ": " + std::strerror(status.error);
}

// The value of an option that takes one ("--include GLOB", "--include=GLOB"), moving
// `i` past it; false when it is missing.
bool OptionValue(const std::vector<std::string>& words, std::size_t& i, std::string_view name,
                 std::string* value) {
  const std::string& a = words[i];
  // In the "--include=GLOB" form the text after = is the value, even an empty one. Otherwise the
  // next word is the value even if it starts with -, so "--include -x" takes -x as the GLOB.
  if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=') {
    *value = a.substr(name.size() + 1);
    return true;
  }
  // Without a following word the option has no value, and `i` is left where it was.
  if (i + 1 >= words.size()) return false;
  *value = words[++i];
  return true;
}

// True for the bare name or for "name=..." only, so "--includes" is not taken for "--include".
bool IsOption(std::string_view a, std::string_view name) {
  return a == name ||
         (a.size() > name.size() && a.substr(0, name.size()) == name && a[name.size()] == '=');
}

// Reads convert's options and arguments into `config`; an exit code when the
// command ends here (help, or a usage error said).
std::optional<int> ParseConvert(const std::vector<std::string>& words,
                                txtenc::cli::ConvertConfig* config, std::string* target,
                                std::vector<std::string>* arguments) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& a = words[i];
    if (IsHelp(a)) return Print(kConvertHelp);
    // Unbundle has already split "-tgbk" into "-t" and "gbk", so only the long form can carry its
    // value after =.
    if (a == "--to" || a == "-t" || a.rfind("--to=", 0) == 0) {
      const bool joined = a.rfind("--to=", 0) == 0;
      if (!joined && i + 1 >= words.size()) return UsageError(a + " needs utf-8 or gbk");
      const std::string given = joined ? a.substr(5) : words[++i];
      // The last of two different targets is not taken silently ("utf8" is "utf-8").
      const auto same = [](std::string x, std::string y) {
        std::erase(x, '-');
        std::erase(y, '-');
        return txtenc::EqualsIgnoringAsciiCase(x, y);
      };
      if (!target->empty() && !same(given, *target)) {
        return UsageError("two targets: --to " + *target + " and --to " + given);
      }
      *target = given;
    } else if (a == "--dry-run" || a == "-n") {
      config->dryRun = true;
    } else if (a == "--quiet" || a == "-q") {
      config->quiet = true;
    } else if (a == "--null" || a == "-0") {
      config->nullTerminated = true;
    } else if (a == "--no-bom") {
      config->utf8Mark = false;
    } else if (a == "--from-detected") {
      config->fromDetected = true;
    } else if (a == "--no-journal") {
      config->noJournal = true;
    } else if (a == "--keep-date" || a == "-k") {
      config->keepDate = true;
    } else if (a == "--json") {
      config->json = true;
    } else if (IsOption(a, "--include") || IsOption(a, "--exclude")) {
      // `name` is the option without any "=GLOB" part; it is used both by OptionValue and in the
      // messages.
      const std::string name = a.substr(0, a.find('='));
      std::string glob;
      if (!OptionValue(words, i, name, &glob)) return UsageError(name + " needs a GLOB");
      // Include and Exclude say whether the GLOB was taken; as the message says, empty ones and
      // ones that hold / are not.
      const bool taken =
          name == "--include" ? config->names.Include(glob) : config->names.Exclude(glob);
      if (!taken) {
        return UsageError(name + " GLOB is matched on a name: it cannot be empty or hold /");
      }
    } else if (a == "--jobs" || a == "-j" || a.rfind("--jobs=", 0) == 0) {
      std::string value;
      if (a.rfind("--jobs=", 0) == 0) {
        value = a.substr(7);
      } else {
        if (i + 1 >= words.size()) return UsageError(a + " needs a number");
        value = words[++i];
      }
      // ParseJobs writes config->jobs only on success, so a refused value leaves the default 0 in
      // place.
      if (!ParseJobs(value, &config->jobs)) {
        return UsageError(a.substr(0, a.find('=')) + " needs a number from 1 to " +
                          std::to_string(kMaxJobs));
      }
    } else if (a == "--") {
      arguments->insert(arguments->end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        words.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option '" + a + "' for convert");
    } else {
      arguments->push_back(a);
    }
  }
  // nullopt means that parsing finished and the command goes on.
  return std::nullopt;
}

int Convert(const std::vector<std::string>& args) {
  txtenc::cli::ConvertConfig config;
  std::string target;
  std::vector<std::string> arguments;
  if (const std::optional<int> ended = ParseConvert(Unbundle(args), &config, &target, &arguments)) {
    return *ended;
  }
  if (target.empty()) return UsageError("convert needs --to utf-8 or --to gbk");
  // The target is matched only after parsing, so that the two-targets check can first compare
  // spellings. "utf-8" and "utf8" in any case select UTF-8, and "GBK" is accepted like "gbk".
  if (txtenc::EqualsIgnoringAsciiCase(target, "utf-8") ||
      txtenc::EqualsIgnoringAsciiCase(target, "utf8")) {
    config.toUtf8 = true;
  } else if (txtenc::EqualsIgnoringAsciiCase(target, "gbk")) {
    config.toUtf8 = false;
  } else {
    return UsageError("unknown target '" + target + "': use utf-8 or gbk");
  }
  if (arguments.empty()) return UsageError("convert needs a FILE or FOLDER");
  if (config.json && config.nullTerminated)
    return UsageError("--json and --null do not go together");
  // Every argument is checked before RunConvert, so a single missing path stops the command before
  // any file is touched.
  for (const std::string& argument : arguments) {
    if (const std::string problem = ArgumentProblem(argument); !problem.empty()) {
      return UsageError(problem);
    }
  }
  config.arguments = std::move(arguments);
  const txtenc::cli::ConvertOutcome outcome = txtenc::cli::RunConvert(config);
  // After a stop signal, buffered output is flushed and the process ends by that signal; the exit
  // code below is reached only if EndBySignal returns.
  if (outcome.signal != 0) {
    std::fflush(nullptr);
    txtenc::platform::EndBySignal(outcome.signal);
  }
  return outcome.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  // Without standard output no entry could be shown: nothing is done at all, rather
  // than files changed with no word of it.
  if (txtenc::platform::FillClosedStandardStreams().output) {
    // Standard output is unusable, so the message goes to standard error, built from EBADF, and
    // the status is 1.
    std::fprintf(stderr, "%s\n", txtenc::cli::CannotWriteLine(EBADF).c_str());
    return 1;
  }
  // argv[0], the program's name, is left out.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("missing command");
  const std::string_view command = args.front();
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // "txtenc --help" may take exactly one COMMAND name; any other words after it are a usage error.
  if (IsHelp(command)) {
    // "txtenc --help convert" is "txtenc convert --help".
    if (rest.empty()) return Print(kUsage);
    if (rest.size() == 1 && rest[0] == "convert") return Print(kConvertHelp);
    if (rest.size() == 1 && rest[0] == "detect") return Print(kDetectHelp);
    if (rest.size() == 1 && rest[0] == "runs") return Print(kRunsHelp);
    if (rest.size() == 1 && rest[0] == "undo") return Print(kUndoHelp);
    return UsageError("--help takes at most one COMMAND");
  }
  if (command == "--version" || command == "-V") {
    if (!rest.empty()) return UsageError(std::string(command) + " takes no arguments");
    std::printf("txtenc %s\n", TXTENC_VERSION);
    return txtenc::cli::FinishStandardOutput();
  }
  // detect and convert look for -h or --help among all of their own arguments. runs and undo take
  // it only as their single argument and otherwise pass their words to the journal commands.
  if (command == "detect") return Detect(rest);
  if (command == "convert") return Convert(rest);
  const bool askedForHelp = rest.size() == 1 && IsHelp(rest[0]);
  if (command == "runs") return askedForHelp ? Print(kRunsHelp) : txtenc::cli::ListRuns(rest);
  if (command == "undo") return askedForHelp ? Print(kUndoHelp) : txtenc::cli::UndoRun(rest);
  // A word that is no command, including an unknown option given first, ends here with 2.
  return UsageError("unknown command '" + std::string(command) + "'");
}
