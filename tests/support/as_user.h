#pragma once
// Running a piece of a test as an ordinary user, for the refusals that root's
// rights would hide (folders of mode 000, files nobody may read).

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace txtenc::testing {

// The user and group "nobody" on Debian.
inline constexpr uid_t kNobody = 65534;

// Runs `work` in a child process that has dropped to "nobody" (when the test runs
// as root; otherwise as the current user) and returns the text it produced, or
// nothing when the child could not switch users or died.
inline std::optional<std::string> RunAsOrdinaryUser(const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
    const std::string out = work();
    std::size_t at = 0;
    while (at < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) ::_exit(3);
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return out;
}

// As above for a check that says yes or no.
inline bool AsUnprivilegedUser(const std::function<bool()>& check) {
  return RunAsOrdinaryUser([&] { return std::string(check() ? "yes" : "no"); }) == "yes";
}

}  // namespace txtenc::testing
