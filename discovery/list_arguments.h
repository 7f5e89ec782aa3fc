#pragma once
// Listing the command line's FILE and FOLDER arguments, each in turn, into one run's
// list: a folder is searched as a run searches its folder, a file named directly is
// listed whatever its name.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "discovery/search_files.h"

namespace txtenc {

class NameFilter;

struct ListedRun {
  TextList list;  // every argument's files, argument after argument
  // What the searches left out; `listedBefore` counts over the whole list.
  std::vector<SkippedItem> skipped;
  // For each argument, the index of its first list entry and the real path of the
  // folder that its listed links may not lead out of: the folder itself, or the
  // folder holding a file named directly.
  // `where` is the argument's search (see ListedFolders), null for a FILE argument.
  struct Argument {
    std::size_t first = 0;
    std::string folderReal;
    std::shared_ptr<ListedFolders> where;
  };
  std::vector<Argument> folders;

  // The argument that list entry `index` belongs to.
  const Argument* ArgumentOf(std::size_t index) const;

  // The real folder of list entry `index`.
  const std::string& FolderRealOf(std::size_t index) const;
  // The deepest folder holding every argument's folder (`/` at least): where the
  // run went, for its record.
  std::string CommonFolder() const;
};

// Lists every argument in order. A folder's files are those `names` lists (see
// SearchFiles); a regular file, or a link to one, is listed as it is given; a FIFO,
// socket or device is left out as not a regular file. A name that is gone is listed
// as given, so that its entry says it cannot be read. `stop` ends the listing early.
ListedRun ListArguments(const std::vector<std::string>& arguments, const NameFilter& names,
                        const std::atomic<bool>& stop);

// The deepest folder holding every argument (a file's own folder for a file), as
// CommonFolder gives it once they are listed: known before the listing, so that a run
// can hold its tree from the start.
std::string CommonFolderOf(const std::vector<std::string>& arguments);

// One folder searched for "*.txt", as the window runs it.
ListedRun ListFolder(const std::string& folder, const std::atomic<bool>& stop);

}  // namespace txtenc
