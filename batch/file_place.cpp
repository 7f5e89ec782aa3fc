/*
 * Resolves each list entry to a file inside an open folder handle, or to a reason for leaving it
 * alone. Without a listing, Find takes the path as it names the file now and refuses a link that
 * leads out of folderReal_. With a listing, FolderOf opens the entry's folder from the start
 * folder, reusing the last folder it opened when the next one lies below it. A listed link is
 * resolved by LinkTarget and reached again from the start folder. The cache in lastFolder_ and
 * last_ belongs to one instance, so each thread needs its own.
 */
#include "batch/file_place.h"

#include <utility>

#include "platform/brief_wait.h"
#include "platform/file_status.h"
#include "platform/paths.h"

namespace txtenc {
namespace {

// "docs/a.txt" gives "a.txt"; a path with no slash is returned whole.
std::string LastPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An empty `below` is the start folder itself; a start of "/" avoids a doubled slash: "/" and
// "docs" give "/docs", and "/home/u" and "docs" give "/home/u/docs".
std::string WholeFolder(const std::string& startReal, const std::string& below) {
  if (below.empty()) return startReal;
  return (startReal == "/" ? std::string() : startReal) + "/" + below;
}

FilePlace LeftAlone(Reason reason) {
  FilePlace place;
  place.reason = reason;
  return place;
}

}  // namespace

// A listing without a start folder counts as none, so Find takes every entry by its path.
FilePlaces::FilePlaces(const ListedFolders* where, std::string folderReal)
    : where_(where != nullptr && where->start ? where : nullptr),
      folderReal_(std::move(folderReal)) {}

std::shared_ptr<const platform::OpenFolder> FilePlaces::FolderOf(std::size_t folder,
                                                                 platform::FolderError* error) {
  // A hit needs the same index and a folder still held; after a failed open lastFolder_ is reset,
  // so a failure is never served from the cache.
  if (folder == lastFolder_ && last_) return last_;
  const ListedFolder& listed = where_->folders[folder];
  std::shared_ptr<const platform::OpenFolder> open;
  // The next folder is most often below the last one: from there, a few names.
  if (last_ && lastFolder_ < where_->folders.size()) {
    const std::string& lastBelow = where_->folders[lastFolder_].below;
    // The '/' test keeps "ab" from counting as below "a": a last folder of "a" and a listed folder
    // of "a/b/c" open only "b/c" from the last one. An empty lastBelow means the last folder was
    // the start folder.
    if (lastBelow.empty() ||
        (listed.below.size() > lastBelow.size() && listed.below.compare(0, lastBelow.size(),
                                                                        lastBelow) == 0 &&
         listed.below[lastBelow.size()] == '/')) {
      const std::string rest =
          lastBelow.empty() ? listed.below : listed.below.substr(lastBelow.size() + 1);
      open = last_->OpenBelow(rest, &listed.id, error);
    }
  }
  // Taken when the folder is not below the last one or the shorter open failed.
  if (!open) open = where_->start->OpenBelow(listed.below, &listed.id, error);
  last_ = open;
  lastFolder_ = open ? folder : static_cast<std::size_t>(-1);
  return open;
}

FilePlace FilePlaces::Find(std::size_t index, const std::string& path) {
  if (where_ == nullptr || index >= where_->of.size()) {
    // By path, as the path names it now.
    if (platform::IsLink(path) && !platform::IsWithin(platform::RealPath(path), folderReal_)) {
      return LeftAlone(Reason::kLinkOutside);
    }
    FilePlace place;
    place.file = platform::FileAtPath(path);
    if (!place.file) place.reason = Reason::kUnreadable;
    return place;
  }
  const std::size_t folder = where_->of[index];
  platform::FolderError error = platform::FolderError::kNone;
  // Under a low limit on open files, the files in hand release theirs as they are
  // renamed: a lack of descriptors slows the run down, it never leaves a file alone.
  std::shared_ptr<const platform::OpenFolder> open =
      platform::RetryWhileShort([&] { return FolderOf(folder, &error); },
                                [&](const std::shared_ptr<const platform::OpenFolder>& got) {
                                  // Retries only while the failure is a lack of descriptors; any
                                  // other error ends the wait at once.
                                  return !got && error == platform::FolderError::kNoDescriptors;
                                });
  if (!open) {
    // Every error other than kUnreadable is reported as the folder having changed since it was
    // listed.
    return LeftAlone(error == platform::FolderError::kUnreadable ? Reason::kUnreadable
                                                                  : Reason::kFolderChanged);
  }
  platform::FileAt file;
  file.folder = std::move(open);
  file.folderPath = WholeFolder(where_->startReal, where_->folders[folder].below);
  file.name = LastPart(path);
  // The link is judged by its kind inside the opened folder, and its path through that folder is
  // handed to LinkTarget.
  if (platform::KindOfName(*file.folder, file.name) == platform::NameKind::kLink) {
    return LinkTarget(file.Path());
  }
  FilePlace place;
  place.file = std::move(file);
  return place;
}

// A listed link to a file: the file it leads to when that lies inside, reached from
// the folder searched by its real path, never through a link.
FilePlace FilePlaces::LinkTarget(const std::string& linkPath) {
  const std::string real = platform::RealPath(linkPath);
  if (real.empty()) return LeftAlone(Reason::kUnreadable);
  const std::string& start = where_->startReal;
  // The start folder itself is not a file to convert. With start "/home/u" and real
  // "/home/u/docs/a.txt", below is "docs/a.txt", its folder "docs" and its name "a.txt"; a start
  // of "/" strips only the leading slash.
  if (!platform::IsWithin(real, start) || real == start) return LeftAlone(Reason::kLinkOutside);
  const std::string below = real.substr(start == "/" ? 1 : start.size() + 1);
  const std::size_t slash = below.rfind('/');
  const std::string folderBelow = slash == std::string::npos ? std::string() : below.substr(0, slash);
  platform::FolderError error = platform::FolderError::kNone;
  platform::FileAt file;
  // No listed id is passed: the target's folder need not be one the search listed.
  file.folder = where_->start->OpenBelow(folderBelow, nullptr, &error);
  if (!file.folder) {
    return LeftAlone(error == platform::FolderError::kUnreadable ? Reason::kUnreadable
                                                                  : Reason::kFolderChanged);
  }
  file.folderPath = WholeFolder(start, folderBelow);
  file.name = LastPart(below);
  FilePlace place;
  place.file = std::move(file);
  return place;
}

}  // namespace txtenc
