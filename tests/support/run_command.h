#pragma once
// Runs one of our executables with arguments and collects what it printed.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_tree.h"

namespace txtenc::testing {

struct CommandResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// The folder that holds the built executables (set by the test registration).
inline std::string BinFolder() {
  const char* bin = std::getenv("TXTENC_BIN");
  return bin != nullptr ? bin : "build/bin";
}

inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// `shellPrefix`, when given, goes before the command in the shell's line (e.g.
// "ulimit -n 16 && exec "), after the shell has opened the output files.
inline CommandResult RunTool(const std::string& tool, const std::vector<std::string>& args,
                             const std::string& shellPrefix = "") {
  TempTree scratch;
  std::string command = "{ " + shellPrefix + ShellQuote(BinFolder() + "/" + tool);
  for (const std::string& a : args) command += " " + ShellQuote(a);
  command += "; } >" + ShellQuote(scratch.Path("out")) + " 2>" + ShellQuote(scratch.Path("err")) +
             " </dev/null";
  const int status = std::system(command.c_str());
  CommandResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadAll(scratch.Path("out"));
  result.err = ReadAll(scratch.Path("err"));
  return result;
}

}  // namespace txtenc::testing

namespace txtenc::testing {

// A tool started with standard output on a pipe that the test reads at its own pace.
struct SpawnedTool {
  pid_t pid = -1;
  FILE* out = nullptr;

  std::string ReadLine() {
    char line[4096];
    return std::fgets(line, sizeof line, out) != nullptr ? line : "";
  }
  std::string ReadRest() {
    std::string rest;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) rest.append(buffer, n);
    return rest;
  }
  // Waits for the end; the exit code, or 128 plus the signal that ended it.
  int Wait() {
    if (out != nullptr) std::fclose(out);
    out = nullptr;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// `pipeBytes`, when given, shrinks the pipe so that the tool blocks on its output
// after a few lines.
inline SpawnedTool SpawnTool(const std::string& tool, const std::vector<std::string>& args,
                             int pipeBytes = 0) {
  int fds[2];
  SpawnedTool child;
  if (::pipe(fds) != 0) return child;
  if (pipeBytes > 0) ::fcntl(fds[1], F_SETPIPE_SZ, pipeBytes);
  child.pid = ::fork();
  if (child.pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    const std::string path = BinFolder() + "/" + tool;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  child.out = ::fdopen(fds[0], "r");
  return child;
}

}  // namespace txtenc::testing
