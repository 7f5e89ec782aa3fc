/*
 * Finds a list entry's place through the FilePlaces of the argument that listed it, or through the
 * single folder's when there are no arguments or no argument claims the entry.
 */
#include "batch/run_places.h"

#include <utility>

namespace txtenc {

RunPlaces::RunPlaces(const ListedFolders* where, std::string folderReal, const ListedRun* listed)
    : listed_(listed), single_(where, std::move(folderReal)) {
  if (listed_ == nullptr) return;
  perArgument_.reserve(listed_->folders.size());
  for (const ListedRun::Argument& argument : listed_->folders) {
    perArgument_.emplace_back(argument.where.get(), argument.folderReal);
  }
}

FilePlace RunPlaces::Find(std::size_t index, const std::string& path) {
  if (listed_ == nullptr) return single_.Find(index, path);
  const ListedRun::Argument* argument = listed_->ArgumentOf(index);
  if (argument == nullptr) return single_.Find(index, path);
  // The pointer difference is the argument's position in folders, which matches perArgument_
  // because the constructor filled it in that order; an argument whose first is 40 sees entry 42
  // as 2.
  const auto k = static_cast<std::size_t>(argument - listed_->folders.data());
  // An argument's search counts its own entries from its first.
  return perArgument_[k].Find(index - argument->first, path);
}

}  // namespace txtenc
