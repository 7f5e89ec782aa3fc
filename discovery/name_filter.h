#pragma once
// Which names a search lists and which it passes by: files whose names match one of
// the include patterns (by default "*.txt") and none of the exclude patterns, below
// folders whose names match no exclude pattern. An excluded folder is not entered at
// all, so nothing below it is listed or reported.

#include <string>
#include <string_view>
#include <vector>

namespace txtenc {

class NameFilter {
 public:
  // Lists "*.txt" and excludes nothing, as the window's runs do.
  NameFilter() = default;

  // The first include replaces the default "*.txt"; later ones add to it. Patterns
  // are matched on a bare name: "*" any run of characters, "?" one character, ASCII
  // letters without case. A pattern holding "/" can name no entry and is refused
  // (false).
  bool Include(std::string pattern);
  bool Exclude(std::string pattern);

  // A file (or a FIFO, device, link...) by this name is listed.
  bool Lists(std::string_view name) const;
  // A folder by this name is entered.
  bool Enters(std::string_view name) const;

 private:
  std::vector<std::string> includes_{"*.txt"};
  bool defaultIncludes_ = true;
  std::vector<std::string> excludes_;
};

}  // namespace txtenc
