// txtenc: the command-line face of the converter. main() turns argv into a
// command and its settings; the core never sees argv. Exit codes: 0 done, 1 some
// file left alone or unreadable, or output failed, 2 usage error; a run stopped by a
// signal ends by that signal.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/convert.h"
#include "cli/journal_commands.h"
#include "cli/output.h"
#include "cli/verdict_line.h"
#include "codec/encoding_names.h"
#include "codec/read_file.h"
#include "platform/file_status.h"
#include "platform/process.h"

namespace {

enum ExitCode : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

// The help texts. Every example line ("  txtenc ...") runs as written when pasted
// into a shell in a folder of text files; a test runs each of them.
constexpr const char* kUsage =
    "usage: txtenc convert --to utf-8|gbk [OPTIONS] FOLDER\n"
    "       txtenc runs\n"
    "       txtenc undo [RUN]\n"
    "       txtenc detect [-0] [--verdict] FILE...\n"
    "       txtenc COMMAND --help\n"
    "       txtenc --help | --version\n"
    "\n"
    "Makes every *.txt file below a folder, at any depth, use one encoding: UTF-8\n"
    "(with a byte-order mark) or GBK. A file is either completely rewritten or left\n"
    "exactly as it was, and standard output gets one log entry per file.\n"
    "\n"
    "commands:\n"
    "  convert  rewrite the *.txt files under FOLDER that are not in the target yet\n"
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
    "  txtenc detect *.txt\n"
    "\n"
    "The log entries are described in man txtenc.\n";

constexpr const char* kConvertHelp =
    "usage: txtenc convert --to utf-8|gbk [OPTIONS] FOLDER\n"
    "\n"
    "Rewrites every *.txt file under FOLDER, at any depth, that is not in the target\n"
    "encoding yet. Standard output is the log: one entry per file, then 修改完毕.\n"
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
    "  -j, --jobs N        decide N files at once (default: one per online\n"
    "                      processor; 1 handles one file after another); the log\n"
    "                      is the same\n"
    "  -h, --help          print this help\n"
    "      --              the next argument is the FOLDER, even if it starts with -\n"
    "\n"
    "exit status:\n"
    "  0    every file converted or already in the target\n"
    "  1    some file left alone (an entry starting 未修改编码), standard output\n"
    "       could not be written, or the journal could not be kept (the run did\n"
    "       not start; --no-journal runs without it)\n"
    "  2    usage error: a wrong option, or a FOLDER that is missing or not a folder\n"
    "  A run stopped by SIGINT, SIGTERM, SIGHUP or SIGQUIT completely rewrites or\n"
    "  leaves the file in hand and ends by that same signal (a shell shows 130 for\n"
    "  Ctrl-C).\n"
    "\n"
    "examples:\n"
    "  txtenc convert --to utf-8 --dry-run .\n"
    "  txtenc convert -q --to gbk . > convert.log\n"
    "  txtenc convert --to utf-8 --no-bom .\n"
    "  txtenc convert --jobs 1 --to gbk .\n"
    "  txtenc convert -0 --to utf-8 . | tr '\\0' '\\n'\n";

constexpr const char* kRunsHelp =
    "usage: txtenc runs\n"
    "\n"
    "Lists the runs the journal keeps, newest first, one line each with tabs between\n"
    "the fields: number, start time, folder, target, files changed, how it ended\n"
    "(finished, stopped, died; undone), and window or command line. The journal is\n"
    "$XDG_STATE_HOME/txtenc/journal.db (~/.local/state/txtenc/journal.db).\n"
    "\n"
    "examples:\n"
    "  txtenc runs\n";

constexpr const char* kUndoHelp =
    "usage: txtenc undo [-0] [RUN]\n"
    "\n"
    "Puts back the original bytes, and the modification time, of every file that the\n"
    "newest run not yet undone (or run number RUN, as txtenc runs shows it)\n"
    "replaced, where the file still holds what the run wrote. One line per file on\n"
    "standard output. A run undone in part (some files left alone) is tried again,\n"
    "for the files left, by txtenc undo RUN.\n"
    "\n"
    "options:\n"
    "  -0, --null  end each line with a NUL instead of a newline\n"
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

constexpr const char* kDetectHelp =
    "usage: txtenc detect [-0] [--verdict [--from-detected]] FILE...\n"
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

int UsageError(const std::string& message) {
  std::fprintf(stderr, "txtenc: %s (see txtenc --help)\n", message.c_str());
  return kExitUsage;
}

// More workers than this gain nothing (the disk is the limit long before) and would
// hold more files open than a process may commonly have.
constexpr std::size_t kMaxJobs = 256;

// A whole decimal number from 1 to kMaxJobs, nothing else.
bool ParseJobs(const std::string& text, std::size_t* jobs) {
  if (text.empty() || text.size() > 3) return false;
  std::size_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  if (value < 1 || value > kMaxJobs) return false;
  *jobs = value;
  return true;
}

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
    if (operandsOnly || a.size() <= 2 || a[0] != '-' || a[1] == '-') {
      operandsOnly = operandsOnly || a == "--";
      out.push_back(a);
      continue;
    }
    for (std::size_t i = 1; i < a.size(); ++i) {
      out.push_back(std::string("-") + a[i]);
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
  if (outcome == txtenc::ReadOutcome::kText || outcome == txtenc::ReadOutcome::kEmpty) {
    return nullptr;
  }
  if (path == "-") return "reading standard input is not supported";
  switch (txtenc::platform::StatusOf(path).kind) {
    case txtenc::platform::PathKind::kMissing:
      return "no such file";
    case txtenc::platform::PathKind::kFolder:
      return "is a folder";
    case txtenc::platform::PathKind::kOther:
      return "not a regular file";
    default:
      return "cannot be read";
  }
}

int Detect(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  bool nullTerminated = false;
  bool verdict = false;
  bool fromDetected = false;
  const std::vector<std::string> words = Unbundle(args);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& a = words[i];
    if (IsHelp(a)) return Print(kDetectHelp);
    if (a == "-0" || a == "--null") {
      nullTerminated = true;
    } else if (a == "--verdict") {
      verdict = true;
    } else if (a == "--from-detected") {
      fromDetected = true;
    } else if (a == "--") {
      files.insert(files.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option '" + a + "' for detect");
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return UsageError("detect needs at least one FILE");
  if (fromDetected && !verdict) return UsageError("--from-detected needs --verdict for detect");
  txtenc::platform::IgnoreBrokenPipe();
  const char end = nullTerminated ? '\0' : '\n';
  const bool onTerminal = txtenc::platform::IsTerminal(STDOUT_FILENO);
  int exitCode = kExitOk;
  for (const std::string& path : files) {
    const txtenc::TextFile file = path == "-" ? txtenc::TextFile{} : txtenc::ReadTextFile(path);
    if (const char* why = WhyUnreadable(path, file.outcome)) {
      std::fprintf(stderr, "txtenc: %s: %s\n",
                   txtenc::cli::ForDescriptor(STDERR_FILENO, path).c_str(), why);
      exitCode = kExitFailed;
      continue;
    }
    std::string fields = file.encodingName;
    if (verdict) {
      fields = txtenc::cli::VerdictLine(path, file.encodingName, fromDetected);
      if (fields.empty()) {
        std::fprintf(stderr, "txtenc: %s: cannot be read\n",
                     txtenc::cli::ForDescriptor(STDERR_FILENO, path).c_str());
        exitCode = kExitFailed;
        continue;
      }
    }
    const std::string line =
        fields + "\t" + (onTerminal ? txtenc::cli::ForTerminal(path) : path) + end;
    int error = 0;
    const auto written = txtenc::platform::WriteAllTo(STDOUT_FILENO, line, &error);
    if (written == txtenc::platform::WriteResult::kClosed) return kExitFailed;
    if (written == txtenc::platform::WriteResult::kFailed) {
      std::fprintf(stderr, "%s\n", txtenc::cli::CannotWriteLine(error).c_str());
      return kExitFailed;
    }
  }
  return exitCode;
}

// Says what is wrong with the FOLDER argument, or nothing when it names a folder.
std::string FolderProblem(const std::string& folder) {
  if (folder.empty()) return "the FOLDER argument is empty (for the current folder, give .)";
  const txtenc::platform::PathStatus status = txtenc::platform::StatusOf(folder);
  if (status.kind == txtenc::platform::PathKind::kMissing) {
    if (status.error == ENOENT) return "no such folder: " + folder;
    if (status.error == ENOTDIR) return "not a folder: " + folder;
    return "cannot reach the folder " + folder + ": " + std::strerror(status.error);
  }
  if (status.kind != txtenc::platform::PathKind::kFolder) return "not a folder: " + folder;
  return {};
}

int Convert(const std::vector<std::string>& args) {
  txtenc::cli::ConvertConfig config;
  std::string target;
  std::vector<std::string> folders;
  const std::vector<std::string> words = Unbundle(args);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& a = words[i];
    if (IsHelp(a)) return Print(kConvertHelp);
    if (a == "--to" || a == "-t") {
      if (i + 1 >= words.size()) return UsageError(a + " needs utf-8 or gbk");
      target = words[++i];
    } else if (a.rfind("--to=", 0) == 0) {
      target = a.substr(5);
    } else if (a == "--dry-run" || a == "-n") {
      config.dryRun = true;
    } else if (a == "--quiet" || a == "-q") {
      config.quiet = true;
    } else if (a == "--null" || a == "-0") {
      config.nullTerminated = true;
    } else if (a == "--no-bom") {
      config.utf8Mark = false;
    } else if (a == "--from-detected") {
      config.fromDetected = true;
    } else if (a == "--no-journal") {
      config.noJournal = true;
    } else if (a == "--jobs" || a == "-j" || a.rfind("--jobs=", 0) == 0) {
      std::string value;
      if (a.rfind("--jobs=", 0) == 0) {
        value = a.substr(7);
      } else {
        if (i + 1 >= words.size()) return UsageError(a + " needs a number");
        value = words[++i];
      }
      if (!ParseJobs(value, &config.jobs)) {
        return UsageError(a.substr(0, a.find('=')) + " needs a number from 1 to " +
                          std::to_string(kMaxJobs));
      }
    } else if (a == "--") {
      folders.insert(folders.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                     words.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option '" + a + "' for convert");
    } else {
      folders.push_back(a);
    }
  }
  if (target.empty()) return UsageError("convert needs --to utf-8 or --to gbk");
  if (txtenc::EqualsIgnoringAsciiCase(target, "utf-8") ||
      txtenc::EqualsIgnoringAsciiCase(target, "utf8")) {
    config.toUtf8 = true;
  } else if (txtenc::EqualsIgnoringAsciiCase(target, "gbk")) {
    config.toUtf8 = false;
  } else {
    return UsageError("unknown target '" + target + "': use utf-8 or gbk");
  }
  if (folders.empty()) return UsageError("convert needs a FOLDER");
  if (folders.size() > 1) return UsageError("convert takes one FOLDER");
  config.folder = folders.front();
  if (const std::string problem = FolderProblem(config.folder); !problem.empty()) {
    return UsageError(problem);
  }
  const txtenc::cli::ConvertOutcome outcome = txtenc::cli::RunConvert(config);
  if (outcome.signal != 0) {
    std::fflush(nullptr);
    txtenc::platform::EndBySignal(outcome.signal);
  }
  return outcome.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("missing command");
  const std::string_view command = args.front();
  std::vector<std::string> rest(args.begin() + 1, args.end());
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
  if (command == "detect") return Detect(rest);
  if (command == "convert") return Convert(rest);
  const bool askedForHelp = rest.size() == 1 && IsHelp(rest[0]);
  if (command == "runs") return askedForHelp ? Print(kRunsHelp) : txtenc::cli::ListRuns(rest);
  if (command == "undo") return askedForHelp ? Print(kUndoHelp) : txtenc::cli::UndoRun(rest);
  return UsageError("unknown command '" + std::string(command) + "'");
}
