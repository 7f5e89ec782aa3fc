/*
 * Maps each kill point to the name TXTENC_KILL_AT takes. In a kill-point build, it ends the
 * process by SIGKILL once the point named there has been reached the requested number of times.
 * One static counter serves every call.
 */
#include "journal/kill_points.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>

namespace txtenc::journal {

const char* KillPointName(KillPoint point) {
  switch (point) {
    case KillPoint::kBeforePackFlush:
      return "before-pack-flush";
    case KillPoint::kAfterPackFlush:
      return "after-pack-flush";
    case KillPoint::kAfterCommit:
      return "after-commit";
    case KillPoint::kAfterRename:
      return "after-rename";
    case KillPoint::kAfterFolderFlush:
      return "after-folder-flush";
    case KillPoint::kAfterRenameRecorded:
      return "after-rename-recorded";
  }
  return "";
}

#ifdef TXTENC_KILL_POINTS
void ReachKillPoint(KillPoint point) {
  static std::atomic<long> reached{0};
  const char* wanted = std::getenv("TXTENC_KILL_AT");
  if (wanted == nullptr) return;
  const std::string request = wanted;
  const std::size_t colon = request.find(':');
  // Without a colon, substr(0, npos) compares the whole request, so "after-commit" matches alone.
  if (request.substr(0, colon) != KillPointName(point)) return;
  // "after-commit:3" gives 3, so the third reach of that point kills the process.
  const long times = colon == std::string::npos ? 1 : std::atol(request.c_str() + colon + 1);
  if (++reached >= times) std::raise(SIGKILL);
}
#endif

}  // namespace txtenc::journal
