#pragma once
// A journal's seal: what its database file looked like when the last session that
// wrote it closed it cleanly, and when the database was last checked whole. Opening
// a journal checks the whole database before anything in it is used, which takes
// time in proportion to the records kept (about half a second for a journal at its
// bound of runs). A database that nothing has written since a clean close is the one
// that session left, so the check can wait: until the next open after
// kOpensBetweenChecks sealed ones or a day since the last whole check, whichever
// comes first, since damage that leaves a file's size and times alone (a failing
// disk) shows in nothing but the check.
//
// Whatever writes the file after a clean close (another program, a session that
// died, a copy or a restore) gives it a later change time, which nobody can set
// back, or leaves a write-ahead log beside it: either breaks the seal, and the next
// open checks the database whole. A seal is written only where the file system's
// change times tell apart a change made after it from the last one before it.

#include <cstdint>
#include <optional>
#include <string>

namespace txtenc::journal {

// Opens that may leave the whole check out after one that ran it, and how long.
inline constexpr int kOpensBetweenChecks = 20;
inline constexpr std::int64_t kSecondsBetweenChecks = 24 * 60 * 60;

struct SealState {
  std::int64_t checkedAt = 0;  // seconds since the epoch of the last whole check
  int opensSince = 0;          // opens that left it out since then
  friend bool operator==(const SealState&, const SealState&) = default;
};

// What the seal says, when the database at `path` is as the seal found it and no log
// of writes not yet in it lies beside it: nothing has written it since a session
// closed it cleanly. Nothing otherwise.
[[nodiscard]] std::optional<SealState> ReadSeal(const std::string& path);

// Whether an open may leave the whole check out under a seal in `state` at `now`
// (seconds since the epoch).
[[nodiscard]] bool CheckMayWait(const SealState& state, std::int64_t now);

// Called by a session that is about to write: whatever it does, the seal no longer
// holds, even should the session die before it can show in the file.
void BreakSeal(const std::string& path);

// Called once the last connection to the database is closed: notes what the file
// looks like now, with `state` for the next open to read. Does nothing when another
// session still has it open (its log is still there) or the file changes meanwhile;
// removes the seal when the file system cannot tell a later change from this one. A
// seal that cannot be written only means a check next time.
void Seal(const std::string& path, const SealState& state);

}  // namespace txtenc::journal
