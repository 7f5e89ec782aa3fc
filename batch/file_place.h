#pragma once
// Where a run finds each listed file to read and replace: in its folder, opened again
// from the folder searched one name at a time (never through a link) and checked to
// be the very folder the search listed. A folder moved, or swapped for a link, since
// it was listed is never written in: its files are left alone with a reason.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "batch/file_outcome.h"
#include "discovery/search_files.h"
#include "platform/files.h"

namespace txtenc {

struct FilePlace {
  std::optional<platform::FileAt> file;  // the file in its open folder
  Reason reason = Reason::kNone;         // else why it is left alone
};

// One per thread: it keeps the folder it opened last, since files come folder by folder.
class FilePlaces {
 public:
  // `where` as the search gave it; without it (or for entries it does not cover) each
  // path is taken as it names the file, links on the way followed, a link leading
  // out of `folderReal` refused.
  FilePlaces(const ListedFolders* where, std::string folderReal);

  // The place of list entry `index`, listed as `path`.
  FilePlace Find(std::size_t index, const std::string& path);

 private:
  std::shared_ptr<const platform::OpenFolder> FolderOf(std::size_t folder,
                                                       platform::FolderError* error);
  FilePlace LinkTarget(const std::string& linkPath);

  const ListedFolders* where_;
  std::string folderReal_;
  std::size_t lastFolder_ = static_cast<std::size_t>(-1);
  std::shared_ptr<const platform::OpenFolder> last_;
};

}  // namespace txtenc
