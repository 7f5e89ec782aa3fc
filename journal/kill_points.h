#pragma once
// The named points of a run's write order, where a test build can end the process
// as a crash or a power cut would, to show that every one of them is recovered from.
//
// Only a build configured with TXTENC_KILL_POINTS (the sanitizer builds, which are
// never installed) honours them: there, TXTENC_KILL_AT=NAME or NAME:N in the
// environment ends the process by SIGKILL the Nth time (default the first) the
// point NAME is reached. Everywhere else ReachKillPoint is an empty inline call.

namespace txtenc::journal {

enum class KillPoint {
  kBeforePackFlush,      // a group's originals written to the run's pack, not flushed
  kAfterPackFlush,       // the pack flushed, the group's records not committed
  kAfterCommit,          // the records committed, no file of the group renamed
  kAfterRename,          // a file renamed over, its folder not flushed
  kAfterFolderFlush,     // the group's folders flushed, the renames not yet recorded
  kAfterRenameRecorded,  // the renames recorded in the journal
};

// "before-pack-flush", "after-pack-flush", ...: the names TXTENC_KILL_AT takes.
const char* KillPointName(KillPoint point);

#ifdef TXTENC_KILL_POINTS
void ReachKillPoint(KillPoint point);
#else
inline void ReachKillPoint(KillPoint) {}
#endif

}  // namespace txtenc::journal
