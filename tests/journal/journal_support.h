#pragma once
// A journal in a scratch folder and a run that converts files through it.

#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "journal/journal.h"
#include "platform/files.h"
#include "platform/left_temporaries.h"
#include "platform/paths.h"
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
  // The folder of the first file, as a run over it would hold it.
  const std::string folder = files.empty() ? "/folder" : platform::FolderOf(files[0].first);
  std::unique_ptr<journal::RunRecorder> run =
      j.BeginRun(journal::Face::kCommandLine, folder, "UTF-8", &error);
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

// A fresh temporary's path beside `file`, its folder noted first as a parallel run
// notes it; nothing when the journal would not note it.
inline std::optional<std::string> TemporaryBeside(journal::RunRecorder& run,
                                                  const std::string& file) {
  const std::string folder = platform::FolderOf(file);
  if (!run.ReadyForTemporaryIn(folder)) return std::nullopt;
  return folder + "/" + platform::NewTemporaryName();
}

// The same as a parallel run does it: temporaries' folders noted, the originals of the
// whole group kept in one go (in the run's pack), then the renames. `held`: the
// originals are handed over as the run read them, to share one frame, as a run's
// workers hold small ones; else the journal reads each itself.
inline std::int64_t RecordGroup(journal::Journal& j,
                                const std::vector<std::pair<std::string, std::string>>& files,
                                bool held = false) {
  std::unique_ptr<journal::RunRecorder> run =
      j.BeginRun(journal::Face::kCommandLine, "/folder", "UTF-8", nullptr);
  EXPECT_NE(run, nullptr);
  if (!run) return 0;
  std::vector<std::string> list;
  for (const auto& file : files) list.push_back(file.first);
  std::vector<journal::GroupEntry> group;
  std::vector<std::optional<journal::KeptOriginal>> prepared(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::optional<std::string> temp = TemporaryBeside(*run, list[i]);
    EXPECT_TRUE(temp);
    if (!temp) return 0;
    platform::FileRead before = platform::ReadRegularFile(list[i]);
    const platform::FileIdentity identity = before.identity;
    if (held) {
      const std::optional<platform::FileAt> at = platform::FileAtPath(list[i]);
      std::string why;
      if (at) prepared[i] = journal::PrepareOriginalToJoin(*at, std::move(before), &why);
      EXPECT_TRUE(prepared[i] && prepared[i]->joined) << list[i] << ": " << why;
    }
    std::ofstream(*temp, std::ios::binary) << files[i].second;
    group.push_back(journal::GroupEntry{list[i], *temp, identity, {}, 0,
                                        prepared[i] ? &*prepared[i] : nullptr, {}});
  }
  std::vector<std::int64_t> rows;
  std::string error;
  EXPECT_TRUE(run->KeepGroup(group, &rows, &error)) << error;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool renamed = ::rename(group[i].temporaryPath.c_str(), list[i].c_str()) == 0;
    run->AfterGroupReplace(rows[i], renamed,
                           platform::ReadRegularFile(list[i]).identity);
  }
  run->Finish(journal::Outcome::kFinished);
  return run->id();
}

}  // namespace txtenc::testing
