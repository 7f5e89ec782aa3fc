#include "platform/memory.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <limits>
#include <string>

namespace txtenc::platform {
namespace {

constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kNoOverride = kUnknown;
std::atomic<std::uint64_t> g_override{kNoOverride};

// The value in kB after `key` in a /proc file such as meminfo or status, in bytes.
std::uint64_t ProcField(const char* file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) {
      try {
        return std::stoull(line.substr(key.size())) * 1024;
      } catch (...) {
        return kUnknown;
      }
    }
  }
  return kUnknown;
}

std::uint64_t NumberIn(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text == "max") return kUnknown;
  try {
    return std::stoull(text);
  } catch (...) {
    return kUnknown;
  }
}

std::uint64_t Room(const std::string& limitFile, const std::string& usageFile) {
  const std::uint64_t limit = NumberIn(limitFile);
  if (limit == kUnknown) return kUnknown;
  const std::uint64_t used = NumberIn(usageFile);
  if (used == kUnknown) return kUnknown;
  return limit > used ? limit - used : 0;
}

// Room under the memory limit of the control group the process is in: version 2
// ("0::/path"), or version 1's memory controller ("N:memory:/path"). Inside a
// container the group's own folder is often the mount's root.
std::uint64_t ControlGroupRoom() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  std::uint64_t room = kUnknown;
  while (std::getline(in, line)) {
    const std::size_t colon = line.find(':');
    const std::size_t second = line.find(':', colon + 1);
    if (colon == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(colon + 1, second - colon - 1);
    const std::string path = line.substr(second + 1);
    if (controllers.empty()) {
      for (const std::string& folder : {"/sys/fs/cgroup" + path, std::string("/sys/fs/cgroup")}) {
        room = std::min(room, Room(folder + "/memory.max", folder + "/memory.current"));
      }
    } else if (controllers == "memory") {
      for (const std::string& folder :
           {"/sys/fs/cgroup/memory" + path, std::string("/sys/fs/cgroup/memory")}) {
        room = std::min(room,
                        Room(folder + "/memory.limit_in_bytes", folder + "/memory.usage_in_bytes"));
      }
    }
  }
  return room;
}

// Room under the address-space limit (ulimit -v).
std::uint64_t AddressSpaceRoom() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnknown;
  const std::uint64_t used = ProcField("/proc/self/status", "VmSize:");
  if (used == kUnknown) return kUnknown;
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

}  // namespace

std::uint64_t AvailableMemory() {
  if (const std::uint64_t forced = g_override.load(); forced != kNoOverride) return forced;
  return std::min(
      {ProcField("/proc/meminfo", "MemAvailable:"), ControlGroupRoom(), AddressSpaceRoom()});
}

bool HasRoomFor(std::uint64_t bytes) {
  using Clock = std::chrono::steady_clock;
  constexpr std::uint64_t kSmallShare = 64;
  constexpr auto kFresh = std::chrono::seconds(1);
  // The last probe, as its room and its time; the two are read and written apart, so
  // a racing pair at worst probes once more than needed.
  static std::atomic<std::uint64_t> lastRoom{0};
  static std::atomic<Clock::rep> lastTime{0};
  if (g_override.load() == kNoOverride) {
    const auto now = Clock::now().time_since_epoch();
    const std::uint64_t room = lastRoom.load(std::memory_order_relaxed);
    if (bytes <= room / kSmallShare &&
        now - Clock::duration(lastTime.load(std::memory_order_relaxed)) < kFresh) {
      return true;
    }
  }
  const std::uint64_t room = AvailableMemory();
  if (g_override.load() == kNoOverride) {
    lastRoom.store(room, std::memory_order_relaxed);
    lastTime.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  return bytes <= room;
}

void SetAvailableMemoryForTesting(std::optional<std::uint64_t> bytes) {
  g_override.store(bytes.value_or(kNoOverride));
}

}  // namespace txtenc::platform
