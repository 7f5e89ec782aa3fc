#pragma once
// The process's own services for the command line: the signals that ask a run to
// stop, and writing to the standard streams with every failure reported.

#include <string_view>

namespace txtenc::platform {

// The signals that ask a run to stop: SIGINT (Ctrl-C), SIGTERM, SIGHUP (the terminal
// or ssh session went away) and SIGQUIT (Ctrl-\). While a StopSignals exists they
// are blocked in every thread started after it and arrive on Descriptor() instead.
// Without a signal descriptor (Descriptor() is -1) nothing is changed, so the
// signals keep their default effect.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Becomes readable when one of the signals is pending.
  int Descriptor() const { return fd_; }
  // The number of a pending signal, taking it; 0 when none is pending.
  int Take();

 private:
  int fd_ = -1;
};

// Ends the process by `signal` itself, as the default action would have: the
// signal's handling is reset to the default, it is unblocked and raised. A shell
// then sees the process killed by that signal (status 128 + its number). Returns
// only if the default action does not end the process.
void EndBySignal(int signal);

// Writes to a closed pipe fail with EPIPE instead of killing the process, so that
// every failed write is seen and the run can end in order.
void IgnoreBrokenPipe();

enum class WriteResult {
  kWritten,
  kClosed,  // the reading end is gone (EPIPE)
  kFailed,  // any other error; `error` says which
};

// Writes all of `bytes` to the descriptor, retrying short writes and interruptions.
WriteResult WriteAllTo(int fd, std::string_view bytes, int* error = nullptr);

// True when the descriptor is a terminal.
bool IsTerminal(int fd);

// Which of the standard streams the program was started without (closed, as by
// `>&-`).
struct ClosedStreams {
  bool input = false;
  bool output = false;
  bool error = false;
};

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, and says which
// were. Without that, the next descriptor the program opens (the journal, a signal
// queue) would take the number, and what is meant for standard output would be
// written into it.
ClosedStreams FillClosedStandardStreams();

}  // namespace txtenc::platform
