#pragma once
// The points of a run's write order that the kill-point tests end a run at.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/group_size.h"

namespace txtenc::testing {

struct Kill {
  std::string at;    // TXTENC_KILL_AT
  const char* jobs;  // 1: one worker, still by groups; more: several workers
};

// Each point of journal/kill_points.h, with parallel jobs, and the commit and record
// points with one job. Only counts every run reaches: a group's renames may be
// recorded with a later group's originals or only at the run's end, however many
// groups there are, so the record point is taken the first time.
inline std::vector<Kill> WriteOrderKills() {
  const std::string inSecondGroup = "after-rename:" + std::to_string(kRenamesPerGroup + 22);
  return {Kill{"before-pack-flush:2", "2"},  Kill{"after-pack-flush:2", "2"},
          Kill{"after-commit:2", "2"},       Kill{inSecondGroup, "2"},
          Kill{"after-folder-flush:2", "2"}, Kill{"after-rename-recorded:1", "2"},
          Kill{"after-commit:2", "1"},       Kill{"after-rename-recorded:1", "1"}};
}

// Files enough for a run of three groups, the last one short.
inline constexpr int kFilesInThreeGroups = 2 * static_cast<int>(kRenamesPerGroup) + 44;

inline std::string KillName(const ::testing::TestParamInfo<Kill>& param) {
  std::string name = param.param.at + "_jobs" + param.param.jobs;
  for (char& c : name) {
    if (c == '-' || c == ':') c = '_';
  }
  return name;
}

}  // namespace txtenc::testing
