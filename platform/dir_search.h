#pragma once
// Enumerating one folder's entries that match a wildcard pattern, one at a time,
// in a stable order: names compared without ASCII case, then byte for byte.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/open_folder.h"

namespace txtenc::platform {

enum class EntryKind {
  kFile,          // a regular file, or a link to one
  kFolder,        // a folder, or a link to one
  kOther,         // FIFO, socket or device (or a link to one), or not reachable
  kDanglingLink,  // a link that leads to nothing
  kLinkLoop,      // a link that leads, through links, back to itself
};

struct FindData {
  std::string name;  // the bare name, as the file system spells it
  EntryKind kind = EntryKind::kOther;
  bool isLink = false;  // the entry itself is a symbolic link
};

// "*" matches any run of characters, "?" exactly one character (a whole UTF-8
// sequence); ASCII letters match without case. A pattern ending in ".*" also matches
// a name with nothing there, so "*.*" matches every name, as users expect of it.
// Takes time proportional to the product of the two lengths at worst, never more:
// the matcher follows every way through the pattern at once instead of trying them
// one by one. (A star's run is counted in bytes; that differs from whole characters
// only for patterns holding part of one.)
bool MatchesWildcard(std::string_view pattern, std::string_view name);

// One enumeration at a time. FindFirst takes "folder/pattern"; a pattern that is
// empty (the text ends in "/") matches nothing. "." and ".." are delivered like any
// other entry that matches.
class DirSearch {
 public:
  // Starts a new enumeration (closing any open one); false when nothing matches or
  // the folder cannot be read, which Error() tells apart.
  bool FindFirst(const std::string& searchPattern, FindData* data);
  // The same for the entries of an open folder that match `pattern` (a bare pattern).
  bool FindFirst(const OpenFolder& folder, const std::string& pattern, FindData* data);
  // The next matching entry; false when there are no more.
  bool FindNext(FindData* data);
  void Close();
  bool IsOpen() const { return open_; }
  // The errno that kept the last FindFirst from reading the whole folder (it could
  // not be opened, or reading its entries failed part way), or 0 when every entry
  // was read. The entries read before a failure part way are still delivered.
  int Error() const { return error_; }

 private:
  // Reads the entries of the folder opened as `dir` (a DIR*, closed here).
  bool ReadAll(void* dir, const std::string& pattern, FindData* data);
  std::vector<FindData> entries_;
  std::size_t next_ = 0;
  bool open_ = false;
  int error_ = 0;
};

}  // namespace txtenc::platform
