#include "discovery/search_files.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "discovery/name_filter.h"
#include "platform/dir_search.h"
#include "platform/file_status.h"
#include "platform/files.h"
#include "platform/left_temporaries.h"
#include "platform/paths.h"

namespace txtenc {
namespace {

using platform::FolderError;
using platform::FolderId;
using platform::OpenFolder;

struct Subfolder {
  std::string name;
  bool isLink = false;
};

// One folder on the current path: its working text, the subfolders still to visit
// (in order), its identity for the loop check, and how to reach it again: its real
// path below the start and, while it is held, the folder itself.
struct Level {
  std::string working;
  std::vector<Subfolder> subfolders;
  std::size_t next = 0;
  FolderId id{};
  std::string below;
  std::shared_ptr<const OpenFolder> open;
};

// Folders of the current path held open at once (the deepest ones); the start is
// held besides.
std::size_t FoldersToHold() {
  return std::clamp<std::size_t>(platform::OpenFileLimit() / 8, 2, 64);
}

std::string Joined(const std::string& below, const std::string& name) {
  return below.empty() ? name : below + "/" + name;
}

class Walk {
 public:
  Walk(TextList& list, std::vector<std::string> items, bool fullPaths, bool recurse,
       const std::atomic<bool>* stop, std::vector<SkippedItem>* skipped, ListedFolders* where,
       const NameFilter* names)
      : list_(list),
        items_(names != nullptr ? std::vector<std::string>{"*"} : std::move(items)),
        names_(names),
        fullPaths_(fullPaths),
        recurse_(recurse),
        stop_(stop),
        skipped_(skipped),
        where_(where),
        hold_(FoldersToHold()) {}

  void Run(const std::string& folder) {
    FolderError error = FolderError::kNone;
    start_ = OpenFolder::Open(folder, &error);
    startReal_ = platform::RealPath(folder);
    if (!start_ || startReal_.empty()) {
      Skip(folder, error == FolderError::kTooLong ? SkipReason::kPathTooLong
                                                  : SkipReason::kFolderUnreadable);
      return;
    }
    if (where_ != nullptr) {
      where_->start = start_;
      where_->startReal = startReal_;
    }
    std::vector<Level> path;
    path.push_back(Enter(folder, start_, std::string()));
    while (!path.empty() && !Stopped()) {
      Level& level = path.back();
      if (level.next >= level.subfolders.size()) {
        path.pop_back();
        dropFrom_ = std::min(dropFrom_, path.size());
        continue;
      }
      const Subfolder& sub = level.subfolders[level.next++];
      const std::string child = level.working + sub.name;
      std::string below;
      std::shared_ptr<const OpenFolder> open;
      if (sub.isLink) {
        // A link is never followed: the folder it leads to is reached from the start,
        // by its real path, when it lies inside at all.
        const std::string real = platform::RealPath(child);
        if (real.empty()) {
          Skip(child, SkipReason::kFolderUnreadable);
          continue;
        }
        if (!platform::IsWithin(real, startReal_)) {
          Skip(child, SkipReason::kLinkOutside);
          continue;
        }
        below = real.size() > startReal_.size() ? real.substr(startReal_.size() + 1) : "";
        if (startReal_ == "/") below = real.substr(1);
        open = start_->OpenBelow(below, nullptr, &error);
      } else {
        const std::shared_ptr<const OpenFolder> parent = Held(level);
        if (!parent) {
          // The folder itself changed since it was entered: the rest of it is left out.
          Skip(child, SkipReason::kFolderChanged);
          level.next = level.subfolders.size();
          continue;
        }
        below = Joined(level.below, sub.name);
        open = parent->OpenBelow(sub.name, nullptr, &error);
      }
      if (!open) {
        Skip(child, ReasonFor(error));
        continue;
      }
      bool loops = false;
      for (const Level& above : path) loops = loops || above.id == open->id();
      if (loops) {
        Skip(child, SkipReason::kLinkLoop);  // its tree is being listed already
        continue;
      }
      path.push_back(Enter(child, std::move(open), std::move(below)));
      LetGo(path);
    }
  }

 private:
  bool Stopped() const { return stop_ != nullptr && stop_->load(); }

  static SkipReason ReasonFor(FolderError error) {
    switch (error) {
      case FolderError::kTooLong:
        return SkipReason::kPathTooLong;
      case FolderError::kChanged:
        return SkipReason::kFolderChanged;
      default:
        return SkipReason::kFolderUnreadable;
    }
  }

  void Skip(const std::string& path, SkipReason reason) {
    if (skipped_ != nullptr) skipped_->push_back(SkippedItem{path, reason, list_.size()});
  }

  // The level's folder, opened again by its path below the start when it was let go;
  // null when that is no longer the folder that was listed.
  std::shared_ptr<const OpenFolder> Held(Level& level) {
    if (!level.open) {
      level.open = start_->OpenBelow(level.below, &level.id);
      if (level.open) ++held_;
    }
    return level.open;
  }

  // Beyond the folders to hold, the shallowest held ones are let go: the walk goes
  // on from the deepest, and a shallow one is opened again only when its next
  // subfolder is due.
  void LetGo(std::vector<Level>& path) {
    while (held_ > hold_ && dropFrom_ < path.size()) {
      if (path[dropFrom_].open) {
        path[dropFrom_].open.reset();
        --held_;
      }
      ++dropFrom_;
    }
  }

  // Lists one folder's own matches and collects its subfolders.
  Level Enter(const std::string& folder, std::shared_ptr<const OpenFolder> open,
              std::string below) {
    Level level;
    level.id = open->id();
    level.working = folder;
    if (level.working.back() != '/') level.working += '/';
    level.below = std::move(below);
    level.open = std::move(open);
    ++held_;
    int error = 0;
    std::size_t listedAs = 0;
    bool listed = false;

    platform::DirSearch search;
    platform::FindData data;
    for (const std::string& item : items_) {
      if (item.find('/') != std::string::npos) continue;  // not a name in this folder
      for (bool more = search.FindFirst(*level.open, item, &data); more;
           more = search.FindNext(&data)) {
        if (Stopped()) return level;
        if (names_ != nullptr && !names_->Lists(data.name)) continue;
        const std::string entry = fullPaths_ ? level.working + data.name : data.name;
        switch (data.kind) {
          case platform::EntryKind::kFile:
            if (where_ != nullptr) {
              if (!listed) {
                listedAs = where_->folders.size();
                where_->folders.push_back(ListedFolder{level.below, level.id});
                listed = true;
              }
              where_->of.push_back(listedAs);
            }
            list_.push_back(entry);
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
      for (bool more = search.FindFirst(*level.open, "*.*", &data); more;
           more = search.FindNext(&data)) {
        if (where_ != nullptr && data.kind == platform::EntryKind::kFile && !data.isLink &&
            platform::IsTemporaryName(data.name)) {
          where_->temporaries.push_back(
              SeenTemporary{ListedFolder{level.below, level.id}, std::move(data.name)});
          continue;
        }
        if (data.kind != platform::EntryKind::kFolder || data.name == "." || data.name == "..") {
          continue;
        }
        if (names_ != nullptr && !names_->Enters(data.name)) continue;  // not entered, no entry
        level.subfolders.push_back(Subfolder{std::move(data.name), data.isLink});
      }
      if (error == 0) error = search.Error();
      search.Close();
    }
    if (error != 0) {
      Skip(folder, error == ENAMETOOLONG ? SkipReason::kPathTooLong
                                         : SkipReason::kFolderUnreadable);
    }
    return level;
  }

  TextList& list_;
  const std::vector<std::string> items_;
  const NameFilter* const names_;
  const bool fullPaths_;
  const bool recurse_;
  const std::atomic<bool>* const stop_;
  std::vector<SkippedItem>* const skipped_;
  ListedFolders* const where_;
  const std::size_t hold_;
  std::size_t held_ = 0;      // levels on the path holding their folder open
  std::size_t dropFrom_ = 0;  // no level above this one holds its folder
  std::shared_ptr<const OpenFolder> start_;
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
                         std::vector<SkippedItem>* skipped, ListedFolders* where,
                         const NameFilter* names) {
  if (!recurse) list.clear();
  if (folder.empty()) return CountOf(list);
  Walk walk(list, SplitPatterns(patterns), fullPaths, recurse, stop, skipped, where, names);
  walk.Run(folder);
  return CountOf(list);
}

}  // namespace txtenc
