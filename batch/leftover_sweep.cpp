/*
 * Removes the temporaries each searched argument saw, grouped by folder so that each folder is
 * opened and handled once. Each folder is reopened from the argument's start folder with its
 * recorded id; an argument without a listing, or a folder that fails to open, is skipped, and the
 * count is what RemoveLeftTemporaries reports.
 */
#include "batch/leftover_sweep.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/left_temporaries.h"

namespace txtenc {

std::size_t SweepLeftTemporaries(const ListedRun& listed) {
  std::size_t removed = 0;
  for (const ListedRun::Argument& argument : listed.folders) {
    if (!argument.where || !argument.where->start) continue;
    const ListedFolders& where = *argument.where;
    // The names of each folder together: one lock per folder.
    std::map<std::string, std::pair<platform::FolderId, std::vector<std::string>>> byFolder;
    for (const SeenTemporary& seen : where.temporaries) {
      // Every entry of one folder shares its `below`, so overwriting the id with each entry's
      // keeps it the same.
      auto& [id, names] = byFolder[seen.folder.below];
      id = seen.folder.id;
      names.push_back(seen.name);
    }
    for (const auto& [below, found] : byFolder) {
      const auto folder = where.start->OpenBelow(below, &found.first);
      if (folder) removed += platform::RemoveLeftTemporaries(*folder, found.second);
    }
  }
  return removed;
}

}  // namespace txtenc
