#pragma once
// The temporaries a replacement makes beside the file it replaces, and those that a
// run killed between making one and renaming it left behind.
//
// A leftover temporary is never the only copy of anything: the file it was made for
// keeps its bytes until the rename, and after the rename the temporary's name is
// gone. So one whose maker is gone can be removed. Whether its maker is gone is told
// by a lock on the folder: whoever makes a temporary holds a shared lock on its open
// folder for as long as that folder is open, and a folder's leftovers are removed
// only under an exclusive lock taken without waiting.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/open_folder.h"

namespace txtenc::platform {

// A fresh name for a temporary: ".txtenc-" and twelve random lowercase hex digits.
// The one way this program names its temporaries.
std::string NewTemporaryName();

// Whether `name` has the form of a temporary this program makes (see
// NewTemporaryName), or made before with six letters or digits in place of the hex.
bool IsTemporaryName(std::string_view name);

// Marks the open folder `folderFd` as having a temporary being made in it (a shared
// lock, held until the folder's descriptor is closed). Waits while a removal of
// leftovers holds the folder, for about five seconds at most; false only then. A file
// system that takes no such lock is not guarded, and no leftovers are removed there.
bool ShareFolderForTemporaries(int folderFd);

// Removes from `folder` each of `names` that has a temporary's name and is a regular
// file with no other link, when no one holds the folder for a temporary being made
// (see above). Returns how many were removed; 0 when the folder is in use or cannot
// be locked, and then `inUse` (if given) tells whether someone holds it.
std::size_t RemoveLeftTemporaries(const OpenFolder& folder, const std::vector<std::string>& names,
                                  bool* inUse = nullptr);

// The same for every temporary left in the folder at the whole path `folder`, reached
// without following a link: how many were removed, or nothing when the folder may
// still hold some (someone holds it for a temporary being made, or it could be read
// only in part or not opened for want of descriptors), for a caller that must see it
// cleaned to try again later. A folder that is gone, or reached only through a link
// now, or that cannot be opened, holds none that can be removed: 0.
std::optional<std::size_t> RemoveLeftTemporariesIn(const std::string& folder);

}  // namespace txtenc::platform
