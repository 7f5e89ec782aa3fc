#include "platform/whole_flush.h"

#include <sys/sysmacros.h>
#include <sys/utsname.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace txtenc::platform::detail {
namespace {

// Errors met writing back a file system's files reach syncfs since Linux 5.8, and
// the file system's own flush (its journal, the disk's cache) since 5.17.
bool KernelReportsFileSystemFlushErrors() {
  static const bool reports = [] {
    struct utsname name {};
    int major = 0;
    int minor = 0;
    return ::uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
           (major > 5 || (major == 5 && minor >= 17));
  }();
  return reports;
}

// The driver a device is mounted with, from the process's own table of mounts
// ("ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE OPTIONS");
// empty when it is not there.
std::string MountTypeOf(dev_t device) {
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers;
    if (!(fields >> id >> parent >> numbers) || numbers != wanted) continue;
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream rest(line.substr(dash + 3));
    std::string type;
    if (rest >> type) return type;
  }
  return std::string();
}

}  // namespace

bool FlushesWhole(dev_t device, long type) {
  constexpr unsigned long kExt = 0xEF53;  // ext2, ext3 and ext4 share it
  constexpr unsigned long kXfs = 0x58465342;
  constexpr unsigned long kBtrfs = 0x9123683E;
  constexpr unsigned long kTmpfs = 0x01021994;
  const auto magic = static_cast<unsigned long>(type);
  if ((magic != kExt && magic != kXfs && magic != kBtrfs && magic != kTmpfs) ||
      !KernelReportsFileSystemFlushErrors()) {
    return false;
  }
  // The magic number does not tell the ext4 driver from the ext2 one, whose flush
  // of the whole leaves the disk's cache as it is: the mount table does. Looked up
  // once per device.
  static std::mutex mutex;
  static std::map<dev_t, bool> known;
  std::lock_guard<std::mutex> lock(mutex);
  const auto it = known.find(device);
  if (it != known.end()) return it->second;
  const std::string driver = MountTypeOf(device);
  const bool whole =
      driver == "ext4" || driver == "xfs" || driver == "btrfs" || driver == "tmpfs";
  known.emplace(device, whole);
  return whole;
}

}  // namespace txtenc::platform::detail
