#pragma once
// The older way of carrying a file's text, through GBK as the pivot: the tests keep
// it as a reference that the product's plan (codec/text_plan.h) is checked against,
// and for writing fixtures in any encoding. Nothing in the product calls it.

#include <atomic>
#include <string>
#include <string_view>

#include "codec/convert.h"
#include "platform/files.h"

namespace txtenc {

struct EncodedFile {
  std::string bytes;      // what the file is to hold, mark included
  bool lossless = false;  // every character of the text survives in `bytes`
  bool stopped = false;   // the stop request ended the conversion; `bytes` means nothing
};

// The bytes a file is to hold for `content` (in `source`) written as `target`:
// - no target: the content unchanged, no mark;
// - source equal to target (ignoring case): the content unchanged, never converted;
// - otherwise converted leniently ("//TRANSLIT//IGNORE"); unlisted targets leave
//   the content unconverted.
// Marks: "UTF-8"/"UTF8" (any case, as given) get EF BB BF. "UTF-16"/"UTF16" and
// "UTF-32"/"UTF32" are always written big-endian behind their big-endian mark
// (FE FF, 00 00 FE FF), whatever byte order the converter would choose, so that the
// mark at the start always states the order of what follows. No other mark is added.
// `stop`, when given and set, ends a long conversion early (`stopped`).
EncodedFile EncodeForFileChecked(std::string_view content, const char* source, const char* target,
                                 const std::atomic<bool>* stop = nullptr);

// Replaces the file's contents with `bytes`, all or nothing (see
// platform::ReplaceFileContents); creates the file when it does not exist. With
// `expected`, refuses to replace a file that is no longer the one that was read.
// `stop`, when given and set before the file is replaced, abandons the write.
bool WriteFileBytes(const std::string& path, std::string_view bytes,
                    const platform::FileIdentity* expected = nullptr,
                    const std::atomic<bool>* stop = nullptr);

// Whether DecodeTextBytes(bytes) gives exactly `meant`, with nothing lost and no NUL:
// what a later read would make of a file holding `bytes`. Behind a UTF-8 mark, which
// alone decides the name, the conversion is compared piece by piece, with no second
// copy of the text. May throw std::bad_alloc.
bool DecodesExactlyTo(std::string_view bytes, std::string_view meant,
                      const std::atomic<bool>* stop = nullptr);

// Detects the encoding of `input` (no fallback), drops the byte-order mark that the
// detection reports (the bytes after a UTF-16/32 mark are read in the mark's byte
// order), and converts the rest to `to`. Without a detected name or a listed target,
// the bytes after the mark come back unchanged.
Converted ConvertDetectedEncodingChecked(std::string_view input, const char* to, bool lenient,
                                         const std::atomic<bool>* stop = nullptr);

// The converter can turn text named `name` (a detected name) into the pivot GBK:
// the name is listed and the pair can be opened.
bool CanConvertToPivot(const char* name);

}  // namespace txtenc
