#pragma once
// Listing the files under a folder whose names match wildcard patterns, in a
// depth-first pre-order: a folder's matches (pattern by pattern, in the platform's
// stable name order), then each subfolder's whole tree.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/open_folder.h"

namespace txtenc {

class NameFilter;

using TextList = std::vector<std::string>;

// Why the search left something below the folder out of the list.
enum class SkipReason {
  kFolderUnreadable,  // a folder that cannot be opened or read to its end
  kPathTooLong,       // a folder whose path is longer than the system can open
  kLinkOutside,       // a link to a folder outside the folder searched
  kLinkLoop,          // a link that leads back to a folder being searched, or to itself
  kDanglingLink,      // a matching name that is a link leading to nothing
  kNotRegularFile,    // a matching name that is a FIFO, socket or device
  kFolderChanged,     // a folder swapped for a link or another folder while it was searched
};

struct SkippedItem {
  std::string path;  // as list entries are formed (the folder itself for the start)
  SkipReason reason = SkipReason::kFolderUnreadable;
  // How many list entries precede it in the walk's order: a caller that reports
  // both kinds in one sequence puts it before list entry `listedBefore`.
  std::size_t listedBefore = 0;
};

// Where the listed files are, for whoever writes them: each folder that holds any, by
// its real path below the folder searched (reached again from there one name at a
// time, never through a link) and by its identity when it was listed, so that a
// folder moved or swapped since is noticed.
struct ListedFolder {
  std::string below;  // bare names joined by "/"; empty for the folder searched itself
  platform::FolderId id;
};
// A file in a searched folder that has the name of a temporary (see
// platform/left_temporaries.h): perhaps one that a killed run left.
struct SeenTemporary {
  ListedFolder folder;
  std::string name;
};
struct ListedFolders {
  std::shared_ptr<const platform::OpenFolder> start;  // the folder searched, held open
  std::string startReal;                              // and its real path
  std::vector<ListedFolder> folders;
  std::vector<std::size_t> of;  // for each entry the search appended: its folder's index
  std::vector<SeenTemporary> temporaries;  // in every folder entered, in the walk's order
};

// Appends to `list` every regular file in `folder` (and, with `recurse`, in every
// subfolder at any depth) whose name matches one of the "|"-separated `patterns`;
// without `recurse` the list is emptied first. Entries are the working folder
// ("folder" plus "/" when it lacks one) followed by the name, or the bare name without
// `fullPaths`. A file matching two patterns is listed twice. A pattern item holding
// "/" names no entry of the folder and matches nothing. Returns the number of entries
// in the list.
//
// Guards: an empty folder text lists nothing (it must never mean the root); a folder
// already on the current path (a link loop) is not entered again; a link to a folder
// outside `folder` is not followed; FIFOs, sockets, devices and dangling links are
// never listed. Each of these, and every folder that cannot be listed, is appended
// to `skipped` when it is given. The walk keeps its own stack, so any depth is safe,
// and holds no more than the listed paths and the names of the subfolders still to
// visit along the current path. `stop`, when given and set, ends the search early.
//
// Each folder is opened relative to the folder above it and never through a link
// (a link to a folder inside is entered by its real path from the folder searched),
// so a folder swapped for a link during the search is left out (kFolderChanged),
// never followed. Only the open folders of the deepest part of the current path are
// held; one let go is opened again by its path below the start and its identity, so
// any depth fits a low limit on open files. `where`, when given, receives where the
// appended entries are (see ListedFolders).
// `names`, when given, takes the place of `patterns`: a name is listed once when the
// filter lists it, and a subfolder is entered only when the filter enters it.
std::int32_t SearchFiles(const std::string& folder, const std::string& patterns, TextList& list,
                         bool fullPaths, bool recurse, const std::atomic<bool>* stop = nullptr,
                         std::vector<SkippedItem>* skipped = nullptr,
                         ListedFolders* where = nullptr, const NameFilter* names = nullptr);

// The "|"-separated items of a pattern text. Paths and patterns are UTF-8, whose
// multi-byte characters never contain the byte "|", so every "|" separates. An
// empty item stands between two separators and before a leading one; what follows
// the last separator is an item only when it is not empty.
std::vector<std::string> SplitPatterns(const std::string& patterns);

}  // namespace txtenc
