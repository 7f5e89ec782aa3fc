/*
 * Decides from wildcard patterns whether a search lists a file or enters a folder, keeping the
 * default "*.txt" include until the first accepted Include replaces it.
 */
#include "discovery/name_filter.h"

#include <algorithm>
#include <utility>

#include "platform/dir_search.h"

namespace txtenc {
namespace {

bool AnyMatches(const std::vector<std::string>& patterns, std::string_view name) {
  return std::any_of(patterns.begin(), patterns.end(), [name](const std::string& pattern) {
    return platform::MatchesWildcard(pattern, name);
  });
}

}  // namespace

bool NameFilter::Include(std::string pattern) {
  // A refused pattern changes nothing, so a refused first include leaves the default "*.txt" in
  // place.
  if (pattern.empty() || pattern.find('/') != std::string::npos) return false;
  // Only the first accepted include clears the default: Include("*.md") then Include("*.rst")
  // lists both, never "*.txt".
  if (defaultIncludes_) includes_.clear();
  defaultIncludes_ = false;
  includes_.push_back(std::move(pattern));
  return true;
}

bool NameFilter::Exclude(std::string pattern) {
  if (pattern.empty() || pattern.find('/') != std::string::npos) return false;
  excludes_.push_back(std::move(pattern));
  return true;
}

bool NameFilter::Lists(std::string_view name) const {
  return AnyMatches(includes_, name) && !AnyMatches(excludes_, name);
}

// Includes are ignored here, so a folder named "docs" is entered even though it fails "*.txt".
bool NameFilter::Enters(std::string_view name) const { return !AnyMatches(excludes_, name); }

}  // namespace txtenc
