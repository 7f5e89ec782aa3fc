/*
 * Routes the stop signals to a nonblocking signalfd, ends the process by a signal with its default
 * action, writes whole buffers while telling a closed pipe from other failures, and puts /dev/null
 * on closed standard descriptors.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace txtenc::platform {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, s);
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  const sigset_t set = StopSet();
  fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  // Blocked only once the descriptor exists, so a failure leaves the default effect in place; the
  // mask is this thread's and is inherited by threads it starts later.
  if (fd_ >= 0) ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::~StopSignals() {
  if (fd_ >= 0) ::close(fd_);
}

int StopSignals::Take() {
  if (fd_ < 0) return 0;
  signalfd_siginfo info{};
  for (;;) {
    const ssize_t n = ::read(fd_, &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
    // With the descriptor nonblocking and nothing pending, read fails with EAGAIN and this gives
    // 0; only an interruption is retried.
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

void EndBySignal(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::raise(signal);  // pending while blocked; delivered as soon as it is unblocked
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

WriteResult WriteAllTo(int fd, std::string_view bytes, int* error) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes counts as EIO, so the loop cannot spin without progress.
      const int e = n < 0 ? errno : EIO;
      if (error != nullptr) *error = e;
      return e == EPIPE ? WriteResult::kClosed : WriteResult::kFailed;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return WriteResult::kWritten;
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

ClosedStreams FillClosedStandardStreams() {
  ClosedStreams closed;
  bool* flags[] = {&closed.input, &closed.output, &closed.error};
  // In order: /dev/null opened for the first closed one takes the lowest free number,
  // which is that one.
  for (int fd = 0; fd <= 2; ++fd) {
    // Only EBADF means closed; success or any other error leaves the descriptor alone.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    *flags[fd] = true;
    const int opened = ::open("/dev/null", O_RDWR);
    // When open fails, the stream is still reported closed but stays closed.
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  return closed;
}

}  // namespace txtenc::platform
