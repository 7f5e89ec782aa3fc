#include "discovery/search_files.h"

#include <cerrno>
#include <limits>
#include <utility>

#include "discovery/name_filter.h"
#include "platform/dir_search.h"
#include "platform/file_status.h"
#include "platform/message_queue.h"
#include "platform/paths.h"

namespace txtenc {
namespace {

struct FolderId {
  std::uint64_t device;
  std::uint64_t inode;
  bool operator==(const FolderId&) const = default;
};

// One folder on the current path: its working text, the subfolders still to visit
// (bare names, in order) and its identity for the loop check.
struct Level {
  std::string working;
  std::vector<std::string> subfolders;
  std::size_t next = 0;
  FolderId id{};
};

class Walk {
 public:
  Walk(TextList& list, std::vector<std::string> items, bool fullPaths, bool recurse,
       const std::atomic<bool>* stop, std::vector<SkippedItem>* skipped, const NameFilter* names)
      : list_(list),
        items_(names != nullptr ? std::vector<std::string>{"*"} : std::move(items)),
        names_(names),
        fullPaths_(fullPaths),
        recurse_(recurse),
        stop_(stop),
        skipped_(skipped) {}

  void Run(const std::string& folder) {
    startReal_ = platform::RealPath(folder);
    const platform::PathStatus start = platform::StatusOf(folder);
    if (startReal_.empty() || start.kind != platform::PathKind::kFolder) {
      Skip(folder, ReasonFor(start.error));
      return;
    }
    std::vector<Level> path;
    path.push_back(Enter(folder, FolderId{start.device, start.inode}));
    while (!path.empty() && !Stopped()) {
      Level& level = path.back();
      if (level.next >= level.subfolders.size()) {
        path.pop_back();
        if (!path.empty()) PumpPendingMessages();  // a subfolder has been searched
        continue;
      }
      const std::string child = level.working + level.subfolders[level.next++];
      const platform::PathStatus status = platform::StatusOf(child);
      if (status.kind != platform::PathKind::kFolder) {
        if (status.error != 0) Skip(child, ReasonFor(status.error));
        continue;  // replaced by something else meanwhile
      }
      const FolderId id{status.device, status.inode};
      bool loops = false;
      for (const Level& above : path) loops = loops || above.id == id;
      if (loops) {
        Skip(child, SkipReason::kLinkLoop);  // its tree is being listed already
        continue;
      }
      if (platform::IsLink(child) && !platform::IsWithin(platform::RealPath(child), startReal_)) {
        Skip(child, SkipReason::kLinkOutside);
        continue;
      }
      path.push_back(Enter(child, id));
    }
  }

 private:
  bool Stopped() const { return stop_ != nullptr && stop_->load(); }

  static SkipReason ReasonFor(int error) {
    return error == ENAMETOOLONG ? SkipReason::kPathTooLong : SkipReason::kFolderUnreadable;
  }

  void Skip(const std::string& path, SkipReason reason) {
    if (skipped_ != nullptr) skipped_->push_back(SkippedItem{path, reason, list_.size()});
  }

  // Lists one folder's own matches and collects its subfolders.
  Level Enter(const std::string& folder, FolderId id) {
    Level level;
    level.id = id;
    level.working = folder;
    if (level.working.back() != '/') level.working += '/';
    int error = 0;

    platform::DirSearch search;
    platform::FindData data;
    for (const std::string& item : items_) {
      if (item.find('/') != std::string::npos) continue;  // not a name in this folder
      for (bool more = search.FindFirst(level.working + item, &data); more;
           more = search.FindNext(&data)) {
        if (Stopped()) return level;
        if (names_ != nullptr && !names_->Lists(data.name)) continue;
        const std::string entry = fullPaths_ ? level.working + data.name : data.name;
        switch (data.kind) {
          case platform::EntryKind::kFile:
            list_.push_back(entry);
            PumpPendingMessages();
            break;
          case platform::EntryKind::kDanglingLink:
            Skip(entry, SkipReason::kDanglingLink);
            break;
          case platform::EntryKind::kLinkLoop:
            Skip(entry, SkipReason::kLinkLoop);
            break;
          case platform::EntryKind::kOther:
            Skip(entry, SkipReason::kNotRegularFile);
            break;
          case platform::EntryKind::kFolder:
            break;
        }
      }
      if (error == 0) error = search.Error();
      search.Close();
    }
    if (recurse_ && !Stopped()) {
      for (bool more = search.FindFirst(level.working + "*.*", &data); more;
           more = search.FindNext(&data)) {
        if (data.kind != platform::EntryKind::kFolder || data.name == "." || data.name == "..") {
          continue;
        }
        if (names_ != nullptr && !names_->Enters(data.name)) continue;  // not entered, no entry
        level.subfolders.push_back(std::move(data.name));
      }
      if (error == 0) error = search.Error();
      search.Close();
    }
    if (error != 0) Skip(folder, ReasonFor(error));
    return level;
  }

  TextList& list_;
  const std::vector<std::string> items_;
  const NameFilter* const names_;
  const bool fullPaths_;
  const bool recurse_;
  const std::atomic<bool>* const stop_;
  std::vector<SkippedItem>* const skipped_;
  std::string startReal_;  // the real path of the folder the search started from
};

std::int32_t CountOf(const std::vector<std::string>& list) {
  constexpr std::size_t kMax = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(list.size() < kMax ? list.size() : kMax);
}

}  // namespace

std::vector<std::string> SplitPatterns(const std::string& patterns) {
  std::vector<std::string> items;
  std::string current;
  for (char c : patterns) {
    if (c == '|') {
      items.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) items.push_back(std::move(current));
  return items;
}

std::int32_t SearchFiles(const std::string& folder, const std::string& patterns, TextList& list,
                         bool fullPaths, bool recurse, const std::atomic<bool>* stop,
                         std::vector<SkippedItem>* skipped, const NameFilter* names) {
  if (!recurse) list.clear();
  if (folder.empty()) return CountOf(list);
  Walk walk(list, SplitPatterns(patterns), fullPaths, recurse, stop, skipped, names);
  walk.Run(folder);
  return CountOf(list);
}

void PumpPendingMessages() {
  platform::PumpMessages(*platform::CurrentThreadQueue(), platform::QuitHandling::kHandle);
}

}  // namespace txtenc
