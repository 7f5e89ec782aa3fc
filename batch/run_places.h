#pragma once
// Where each listed file of a run is, whether the run searched one folder or took the
// command line's arguments one by one: each argument's files are found as its own
// search (or, for a FILE named directly, its path) gives them (see FilePlaces).

#include <cstddef>
#include <string>
#include <vector>

#include "batch/file_place.h"
#include "discovery/list_arguments.h"

namespace txtenc {

// One per thread, as FilePlaces.
class RunPlaces {
 public:
  // With `listed`, its arguments' searches; without, `where` and `folderReal` as for
  // FilePlaces.
  RunPlaces(const ListedFolders* where, std::string folderReal, const ListedRun* listed);

  // The place of list entry `index`, listed as `path`.
  FilePlace Find(std::size_t index, const std::string& path);

 private:
  const ListedRun* listed_;
  FilePlaces single_;
  std::vector<FilePlaces> perArgument_;  // in the order of listed_->folders
};

}  // namespace txtenc
