#pragma once
// Reading a whole file as GBK text together with the name of the encoding it was in.

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace txtenc {

enum class ReadOutcome {
  kText,        // the file held bytes and was read (the text may still be empty)
  kEmpty,       // a regular file of length 0
  kMissing,     // nothing by that name (or an empty path)
  kUnreadable,  // not a regular file, or it could not be opened or read in full
};

// Everything a reader learns about one file.
struct TextFile {
  ReadOutcome outcome = ReadOutcome::kMissing;
  std::string text;                     // GBK, up to the first NUL of the converted content
  std::string encodingName = "GBK";     // the detected name; "GBK" when nothing was examined
  bool cutAtNul = false;                // the converted content held a NUL byte
  bool lossless = true;                 // the conversion to GBK kept every character
  platform::FileIdentity identity;      // of the file that was read
  // Why the name was given, from the same detection pass:
  std::size_t markLength = 0;           // the byte-order mark that decided, if any
  std::string detectorName;             // the detector's own verdict before the
                                        // UTF-8-versus-GBK settling; empty if none
  // Only for a file named "UTF-8" without a mark, the whole file checked strictly
  // (otherwise left at these values):
  bool validUtf8 = true;                // the bytes are valid UTF-8
  bool validGbk = false;                // the bytes are valid GBK as well
  bool stopped = false;                 // the stop request ended the reading; nothing else holds
};

// Reads, detects and converts `path`. Never throws: running out of memory gives
// kUnreadable. A FIFO, socket or device is never opened. `stop`, when given, is
// looked at between the steps and inside the long ones; once it is set the reading
// ends early with `stopped` true.
// With `bytesRead`, the file as it was read (bytes, identity, mode, owner, group) is
// handed over there too, so that a caller keeping the original needs no second read.
TextFile ReadTextFile(const std::string& path, const std::atomic<bool>* stop = nullptr,
                      platform::FileRead* bytesRead = nullptr);

// What ReadTextFile makes of `bytes` once they are read: detection, the checks above
// and conversion to GBK, exactly as for a file holding them (outcome kEmpty for no
// bytes, kText otherwise; no identity). May throw std::bad_alloc. `stop` as above.
TextFile DecodeTextBytes(std::string_view bytes, const std::atomic<bool>* stop = nullptr);

}  // namespace txtenc
