#pragma once
// A journal's seal: what its database file looked like when the last session that
// wrote it closed it cleanly. Opening a journal checks the whole database before
// anything in it is used, which takes time in proportion to the records kept (about
// half a second for a journal at its bound of runs); a database that nobody has
// written since a clean close is the one that was checked or written whole then, so
// the check can be left out.
//
// Whatever writes the file afterwards (another program, a session that died, a disk
// that put back part of a log) gives it a later change time, which nobody can set
// back, or leaves a write-ahead log beside it: either breaks the seal, and the next
// open checks the database whole again.

#include <string>

namespace txtenc::journal {

// True when the database at `path` is as its seal says and no log of writes not yet
// in it lies beside it: nothing has written it since a session closed it cleanly.
[[nodiscard]] bool IsSealed(const std::string& path);

// Called by a session that is about to write: whatever it does, the seal no longer
// holds, even should the session die before it can show in the file.
void BreakSeal(const std::string& path);

// Called once the last connection to the database is closed: notes what the file
// looks like now. Does nothing when another session still has it open (its log is
// still there) or the file changes meanwhile. A seal that cannot be written only
// means a check next time.
void Seal(const std::string& path);

}  // namespace txtenc::journal
