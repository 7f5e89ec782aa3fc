#pragma once
// A journal in a scratch folder and a run that converts files through it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "journal/journal.h"
#include "platform/files.h"
#include "tests/support/temp_tree.h"

namespace txtenc::testing {

inline std::unique_ptr<journal::Journal> OpenJournal(const TempTree& state,
                                                     const journal::Limits& limits = {}) {
  std::string error;
  std::unique_ptr<journal::Journal> j =
      journal::Journal::Open(state.Path("txtenc/journal.db"), &error, limits);
  EXPECT_NE(j, nullptr) << error;
  return j;
}

// Replaces each file with its new bytes as a run does, the original kept first.
inline std::int64_t RecordRun(journal::Journal& j,
                              const std::vector<std::pair<std::string, std::string>>& files,
                              journal::Outcome outcome = journal::Outcome::kFinished) {
  std::string error;
  std::unique_ptr<journal::RunRecorder> run =
      j.BeginRun(journal::Face::kCommandLine, "/folder", "UTF-8", &error);
  EXPECT_NE(run, nullptr) << error;
  if (!run) return 0;
  for (const auto& [path, bytes] : files) {
    const platform::FileRead before = platform::ReadRegularFile(path);
    EXPECT_TRUE(journal::ReplaceKeepingOriginal(run.get(), path, bytes, &before.identity, &error))
        << path << ": " << error;
  }
  run->Finish(outcome);
  return run->id();
}

}  // namespace txtenc::testing
