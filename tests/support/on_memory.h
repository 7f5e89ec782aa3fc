#pragma once
// Puts the temporary trees made in its scope on a memory file system where there is
// one (TMPDIR): for tests about races and depth, where the disk only adds time.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace txtenc::testing {

class OnMemory {
 public:
  OnMemory() {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    if (std::filesystem::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
  }
  ~OnMemory() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  OnMemory(const OnMemory&) = delete;
  OnMemory& operator=(const OnMemory&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace txtenc::testing
