#pragma once
// Questions about where a path really leads.

#include <string>

namespace txtenc::platform {

// The absolute path with every link, "." and ".." resolved; empty when the path
// names nothing.
std::string RealPath(const std::string& path);

// True when the real path `real` is `root` itself or lies below it (both as
// RealPath gives them; an empty one is never within anything).
bool IsWithin(const std::string& real, const std::string& root);

// The folder part of `path`, as written: "." for a bare name, "/" for a name at the
// root.
std::string FolderOf(const std::string& path);

// The user's home folder: $HOME when set, else the account's entry; empty when
// neither is known.
std::string HomeFolder();

}  // namespace txtenc::platform
