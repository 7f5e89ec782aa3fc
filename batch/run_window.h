#pragma once
// Where a run's log entries go: the window's log box or the command line's standard
// output. The run knows neither; it is given what to do (RunRequest) when it starts
// and reports each entry here.

#include <string>

namespace txtenc {

class RunWindow {
 public:
  virtual ~RunWindow() = default;
  // Appends `text` at the very end of the log, adding nothing. Once the run has been
  // stopped, the window's side drops every further append.
  virtual void AppendLog(const std::string& text) = 0;
};

}  // namespace txtenc
