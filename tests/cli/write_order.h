#pragma once
// The points of a run's write order that the kill-point tests end a run at.

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace txtenc::testing {

struct Kill {
  const char* at;    // TXTENC_KILL_AT
  const char* jobs;  // 1: one worker, still by groups; more: several workers
};

// Each point of journal/kill_points.h, with parallel jobs, and the commit and record
// points with one job.
inline std::vector<Kill> WriteOrderKills() {
  return {Kill{"before-pack-flush:2", "2"}, Kill{"after-pack-flush:2", "2"},
          Kill{"after-commit:2", "2"},      Kill{"after-rename:150", "2"},
          Kill{"after-folder-flush:2", "2"}, Kill{"after-rename-recorded:1", "2"},
          Kill{"after-commit:2", "1"},      Kill{"after-rename-recorded:2", "1"}};
}

inline std::string KillName(const ::testing::TestParamInfo<Kill>& param) {
  std::string name = std::string(param.param.at) + "_jobs" + param.param.jobs;
  for (char& c : name) {
    if (c == '-' || c == ':') c = '_';
  }
  return name;
}

}  // namespace txtenc::testing
