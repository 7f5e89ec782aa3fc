// txtenc: the command-line face of the converter. main() turns argv into a
// command and its settings; the core never sees argv. Exit codes: 0 done, 1 some
// file left alone or unreadable, or output failed, 2 usage error; a run stopped by a
// signal ends by that signal.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/convert.h"
#include "cli/journal_commands.h"
#include "codec/encoding_names.h"
#include "codec/read_file.h"
#include "platform/file_status.h"
#include "platform/process.h"

namespace {

enum ExitCode : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

constexpr const char* kUsage =
    "usage: txtenc convert --to utf-8|gbk [--dry-run] [--jobs N] [--no-journal] FOLDER\n"
    "       txtenc runs\n"
    "       txtenc undo [RUN]\n"
    "       txtenc detect FILE...\n"
    "       txtenc --help | --version\n"
    "\n"
    "  convert   rewrite every *.txt under FOLDER, at any depth, in the target\n"
    "            encoding (UTF-8 with a byte-order mark, or GBK); one log entry per\n"
    "            file on standard output, then the completion line\n"
    "  --dry-run decide and log as a real run would, but write nothing\n"
    "  --jobs N  decide N files at once (default: one per online processor;\n"
    "            1 handles one file after another); the log is the same\n"
    "  --no-journal  keep no originals (the run cannot be undone)\n"
    "  runs      list the runs the journal keeps, newest first\n"
    "  undo      put back the original bytes of every file the newest run not yet\n"
    "            undone (or run RUN) replaced, where the file still holds what\n"
    "            the run wrote\n"
    "  detect    print each file's detected encoding, a tab, and the path; a FILE\n"
    "            that cannot be read gets a message on standard error instead\n"
    "\n"
    "exit status:\n"
    "  0  convert: every file converted or already in the target;\n"
    "     undo: every file put back; detect: every FILE read\n"
    "  1  convert: some file left alone (an entry starting 未修改编码), writing\n"
    "     the log failed, or the journal could not keep the originals;\n"
    "     undo: some file left alone; detect: some FILE could not be read, or\n"
    "     output failed\n"
    "  2  usage error; undo: nothing to undo\n"
    "  A run stopped by SIGINT, SIGTERM, SIGHUP or SIGQUIT finishes or leaves the\n"
    "  file in hand and ends by that same signal (a shell shows 130 for Ctrl-C).\n";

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
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (args[i].size() > 1 && args[i][0] == '-') {
      return UsageError("unknown option '" + args[i] + "' (use -- before a FILE named so)");
    }
    files.push_back(args[i]);
  }
  if (files.empty()) return UsageError("detect needs at least one FILE");
  txtenc::platform::IgnoreBrokenPipe();
  int exitCode = kExitOk;
  for (const std::string& path : files) {
    const txtenc::TextFile file = path == "-" ? txtenc::TextFile{} : txtenc::ReadTextFile(path);
    if (const char* why = WhyUnreadable(path, file.outcome)) {
      std::fprintf(stderr, "txtenc: %s: %s\n", path.c_str(), why);
      exitCode = kExitFailed;
      continue;
    }
    const std::string line = file.encodingName + "\t" + path + "\n";
    int error = 0;
    const auto written = txtenc::platform::WriteAllTo(STDOUT_FILENO, line, &error);
    if (written == txtenc::platform::WriteResult::kClosed) return kExitFailed;
    if (written == txtenc::platform::WriteResult::kFailed) {
      std::fprintf(stderr, "txtenc: cannot write to standard output: %s\n", std::strerror(error));
      return kExitFailed;
    }
  }
  return exitCode;
}

int Convert(const std::vector<std::string>& args) {
  txtenc::cli::ConvertConfig config;
  std::string target;
  std::vector<std::string> folders;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--to") {
      if (i + 1 >= args.size()) return UsageError("--to needs utf-8 or gbk");
      target = args[++i];
    } else if (a.rfind("--to=", 0) == 0) {
      target = a.substr(5);
    } else if (a == "--jobs" || a.rfind("--jobs=", 0) == 0) {
      std::string value;
      if (a == "--jobs") {
        if (i + 1 >= args.size()) return UsageError("--jobs needs a number");
        value = args[++i];
      } else {
        value = a.substr(7);
      }
      if (!ParseJobs(value, &config.jobs)) {
        return UsageError("--jobs needs a number from 1 to " + std::to_string(kMaxJobs));
      }
    } else if (a == "--dry-run") {
      config.dryRun = true;
    } else if (a == "--no-journal") {
      config.noJournal = true;
    } else if (a == "--") {
      folders.insert(folders.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option '" + a + "'");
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
  if (config.folder.empty()) return UsageError("the FOLDER is empty");
  if (!txtenc::platform::IsFolder(config.folder)) {
    return UsageError("no such folder: " + config.folder);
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
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (command == "--version") {
    std::printf("txtenc %s\n", TXTENC_VERSION);
    return kExitOk;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "detect") return Detect(rest);
  if (command == "convert") return Convert(rest);
  if (command == "runs") return txtenc::cli::ListRuns(rest);
  if (command == "undo") return txtenc::cli::UndoRun(rest);
  return UsageError("unknown command '" + std::string(command) + "'");
}
