#pragma once
// What a conversion run does with one file, decided without changing anything: the
// file is read (and, when it is to be replaced, its new bytes are read back as the
// next run would read them), nothing is written. A run, or any number of workers,
// may call it; whoever commits the decision does the replacing.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "batch/run_window.h"
#include "batch/file_place.h"
#include "codec/text_plan.h"
#include "platform/contents.h"
#include "platform/files.h"

namespace txtenc {

struct FileDecision {
  FileOutcome outcome;  // for a replacement, the one of a write that succeeds
  bool replace = false;
  bool stopped = false;  // the stop request came first: nothing is decided, nothing to log
  FileFacts facts;       // the sizes before and after
  // Only when `replace`:
  std::string bytes;  // what the file is to hold, unless its new bytes are made:
  // A large text on its way to UTF-8 is converted again, window by window, as it is
  // written, from the file's bytes held here: the new bytes are never held whole.
  std::string madeFrom;
  std::optional<MadeBytes> made;
  platform::FileIdentity identity;  // the file that was read; no other may be replaced
  FileOutcome writeFailed;          // the outcome when the replacement fails
  FileOutcome journalFailed;        // the outcome when the journal cannot keep the original
  // The file as it was read, when asked for (DecideOptions::keepOriginalUpTo) and no
  // larger than that: its original can then be kept without reading it again.
  platform::FileRead original;

  // The new bytes, for as long as this decision lives.
  [[nodiscard]] platform::Contents NewBytes(const std::atomic<bool>* stop = nullptr) const;
};

struct DecideOptions {
  // Read the new bytes back before deciding to replace a file. Off only to measure
  // what the check costs; a run never turns it off.
  bool checkReadBack = true;
  // The run's stop request, looked at between the steps and inside the long ones.
  const std::atomic<bool>* stop = nullptr;
  // UTF-8 is written with the byte-order mark EF BB BF; without it for tools that
  // choke on it (the command line's --no-bom). The read-back check then makes sure
  // the next run still reads the unmarked bytes as this text. The window always
  // writes the mark.
  bool utf8Mark = true;
  // Also convert files that the detector names as another encoding (Big5, Shift_JIS,
  // a single-byte code page...), from that encoding, when every byte decodes in it
  // and the text reads as text. Off in the window; the command line's
  // --from-detected.
  bool fromDetected = false;
  // A replaced file gets back the modification time it had (the command line's
  // --keep-date); the window leaves the time of the rewrite.
  bool keepDate = false;
  // Hand back the bytes read (FileDecision::original) of a file to be replaced, when
  // it holds at most this many; 0 never. Larger originals are not held on to while
  // the file is converted.
  std::size_t keepOriginalUpTo = 0;
  // The new bytes of a file larger than this on its way to UTF-8 (with the mark) are
  // made as they are written, not held (FileDecision::made): the file is converted
  // twice, once to decide and once to write, and never held beside its new bytes.
  std::size_t makeBytesAbove = std::size_t{4} << 20;
  // Told the size of the file once it is open, before it is read (and not for a file
  // that is never read); false: not read, the decision is stopped. A parallel run
  // lets its workers read only so many bytes at once.
  std::function<bool(std::int64_t size)> admit;
};

// Decides the listed file `path`, found at `place`, for the target name "UTF-8" or
// "GBK": read in its open folder, never through a link. Never throws; reads only.
FileDecision DecideFile(const std::string& path, const FilePlace& place, const std::string& target,
                        const DecideOptions& options = {});
// The same for a file found by its path (a listed file under the folder whose real
// path is `folderReal`; a link leading out of it is left alone).
FileDecision DecideFile(const std::string& path, const std::string& folderReal,
                        const std::string& target, const DecideOptions& options = {});

// Gives a replaced file back the modification time it had when it was read (`read`),
// for DecideOptions::keepDate. A time that cannot be set leaves the new bytes as
// they are: the contents matter, the date is a courtesy.
void RestoreReadTime(const platform::FileAt& file, const platform::FileIdentity& read);

}  // namespace txtenc
