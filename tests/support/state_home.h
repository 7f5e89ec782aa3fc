#pragma once
// Points the journal's state folder (XDG_STATE_HOME) at a folder of the test's own for
// one scope, so that a run's journal is not shared with tests running beside it.

#include <cstdlib>
#include <string>

namespace txtenc::testing {

class StateHome {
 public:
  explicit StateHome(const std::string& path) {
    const char* old = std::getenv("XDG_STATE_HOME");
    if (old != nullptr) old_ = old;
    ::setenv("XDG_STATE_HOME", path.c_str(), 1);
  }
  ~StateHome() { ::setenv("XDG_STATE_HOME", old_.c_str(), 1); }
  StateHome(const StateHome&) = delete;
  StateHome& operator=(const StateHome&) = delete;

 private:
  std::string old_;
};

}  // namespace txtenc::testing
