#pragma once
// Conversion between named encodings. Never fails: where nothing can be converted
// the input comes back unchanged. Names resolve through the encoding name table.

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace txtenc {

struct Converted {
  std::string bytes;
  // True when `bytes` holds exactly the input's characters: copied unchanged because
  // the names are equal or one is not listed, or converted with nothing skipped,
  // transliterated or left unconverted. False whenever anything was lost or the
  // converter could not be used at all.
  bool lossless = false;
  // The caller's stop request ended the conversion early: `bytes` is empty and
  // means nothing.
  bool stopped = false;
};

// `input` from `from` to `to`. Lenient opens the target with "//TRANSLIT//IGNORE".
// Empty input gives empty output. Equal or unlisted names copy the input unchanged.
// A pair that cannot be opened, or a conversion that yields nothing, gives the input
// back unchanged and not lossless: the source is never guessed from the bytes. A
// converter that breaks its contract counts as one that cannot be used. `stop`, when
// given and set, ends a long conversion between two output windows.
Converted ConvertEncodingChecked(std::string_view input, const char* from, const char* to,
                                 bool lenient, const std::atomic<bool>* stop = nullptr);

// `input` as detected: `detected` is the name the detection gave (null when the
// detector refused the data) and `markLength` the length of the mark it reported.
// The mark is dropped (the bytes after a UTF-16/32 mark are read in the mark's byte
// order) and the rest converted to `to`. Without a detected name or a listed target,
// the bytes after the mark come back unchanged.
Converted ConvertFromDetectedChecked(std::string_view input, const char* detected,
                                     std::size_t markLength, const char* to, bool lenient,
                                     const std::atomic<bool>* stop = nullptr);

}  // namespace txtenc
