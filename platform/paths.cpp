/*
 * Answers where a path leads: the libc realpath resolves it to an absolute path with no links,
 * IsWithin compares two such paths one component at a time, HomeFolder prefers $HOME and falls
 * back to the password database, and FolderOf cuts a path at its last slash without touching the
 * disk.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace txtenc::platform {

std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string result(real);
  ::free(real);
  return result;
}

bool IsWithin(const std::string& real, const std::string& root) {
  if (real.empty() || root.empty()) return false;
  // Handled apart: for root "/" the boundary test below would look for a second '/' after it, and
  // "/x" would wrongly fail.
  if (root == "/") return real.front() == '/';
  // The match must end at a component boundary: with root "/a/b", "/a/b" and "/a/b/c" pass but
  // "/a/bc" does not.
  return real.compare(0, root.size(), root) == 0 &&
         (real.size() == root.size() || real[root.size()] == '/');
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  // When the account's entry does not fit in this buffer, getpwuid_r fails and the result is
  // empty.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return std::string();
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/x" would otherwise give substr(0, 0), an empty folder.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace txtenc::platform
