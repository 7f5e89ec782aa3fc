#include "discovery/list_arguments.h"

#include <algorithm>
#include <utility>

#include "discovery/name_filter.h"
#include "platform/file_status.h"
#include "platform/paths.h"

namespace txtenc {
namespace {

// The folder that holds `path`, as the path spells it ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Searches `folder` into `run`. The search appends to the list, so its skipped
// items count the entries of the arguments before it already.
void SearchInto(ListedRun& run, const std::string& folder, const std::atomic<bool>& stop,
                const NameFilter* names) {
  auto where = std::make_shared<ListedFolders>();
  run.folders.push_back({run.list.size(), platform::RealPath(folder), where});
  SearchFiles(folder, "*.txt", run.list, true, true, &stop, &run.skipped, where.get(), names);
}

}  // namespace

const ListedRun::Argument* ListedRun::ArgumentOf(std::size_t index) const {
  // The last argument whose first entry is at or before `index`.
  auto after = std::upper_bound(folders.begin(), folders.end(), index,
                                [](std::size_t i, const Argument& f) { return i < f.first; });
  return after == folders.begin() ? nullptr : &*std::prev(after);
}

const std::string& ListedRun::FolderRealOf(std::size_t index) const {
  static const std::string kNone;
  const Argument* argument = ArgumentOf(index);
  return argument == nullptr ? kNone : argument->folderReal;
}

namespace {

// The deepest folder holding every one of `folders` (real paths), `/` at least.
std::string DeepestHolding(const std::vector<std::string>& folders) {
  std::string common;
  bool first = true;
  for (const std::string& folderReal : folders) {
    if (folderReal.empty()) continue;
    if (first) {
      common = folderReal;
      first = false;
      continue;
    }
    // Shorten `common` to its longest leading folder that also leads `folderReal`.
    while (!(folderReal == common || common == "/" || folderReal.rfind(common + "/", 0) == 0)) {
      common = FolderOf(common);
    }
  }
  return common.empty() ? "/" : common;
}

}  // namespace

std::string ListedRun::CommonFolder() const {
  std::vector<std::string> reals;
  for (const Argument& argument : folders) reals.push_back(argument.folderReal);
  return DeepestHolding(reals);
}

std::string CommonFolderOf(const std::vector<std::string>& arguments) {
  std::vector<std::string> reals;
  for (const std::string& argument : arguments) {
    std::string real = platform::RealPath(argument);
    if (real.empty()) continue;
    if (platform::StatusOf(argument).kind != platform::PathKind::kFolder) real = FolderOf(real);
    reals.push_back(std::move(real));
  }
  return DeepestHolding(reals);
}

ListedRun ListArguments(const std::vector<std::string>& arguments, const NameFilter& names,
                        const std::atomic<bool>& stop) {
  ListedRun run;
  for (const std::string& argument : arguments) {
    if (stop.load()) break;
    switch (platform::StatusOf(argument).kind) {
      case platform::PathKind::kFolder:
        SearchInto(run, argument, stop, &names);
        break;
      case platform::PathKind::kOther:
        run.folders.push_back({run.list.size(), platform::RealPath(FolderOf(argument)), nullptr});
        run.skipped.push_back(SkippedItem{argument, SkipReason::kNotRegularFile, run.list.size()});
        break;
      default:
        run.folders.push_back({run.list.size(), platform::RealPath(FolderOf(argument)), nullptr});
        run.list.push_back(argument);
        break;
    }
  }
  return run;
}

ListedRun ListFolder(const std::string& folder, const std::atomic<bool>& stop) {
  ListedRun run;
  SearchInto(run, folder, stop, nullptr);
  return run;
}

}  // namespace txtenc
