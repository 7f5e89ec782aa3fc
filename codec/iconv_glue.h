#pragma once
// The one place that converts with iconv: the windowed conversion loop and the final
// flush, on descriptors that iconv_cache opens, keeps per thread and closes.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace txtenc::detail {

enum class IconvOutcome {
  kCannotOpen,  // iconv_open refused the pair
  kFailed,      // an allocation failed, or the converter broke its contract; no output
  kConverted,   // the loop ran to its end; `output` holds its result
  kStopped,     // the stop request was seen between two windows; no output
};

struct IconvResult {
  IconvOutcome outcome = IconvOutcome::kCannotOpen;
  std::string output;
  // Every call succeeded with no invalid, incomplete or irreversibly converted
  // (transliterated) character: the output holds exactly the input's characters.
  bool clean = false;
};

// Converts `input` from `from` to `to` (names as handed to iconv_open, `to` possibly
// with "//TRANSLIT//IGNORE"). The loop asks for output windows of at most 65,536 bytes
// more than needed; on an invalid or incomplete sequence it keeps what was produced
// and retries where iconv stopped, and when a call produces nothing it appends the
// rest of the input unchanged. Every conversion ends with the flush call, so that a
// character the converter held back comes out and a stateful target returns to its
// initial state.
//
// The converter's counts are checked after every call: a call that claims to have
// consumed more than it was given, or to have produced more than its window, or
// that makes no progress at all, makes the whole conversion kFailed rather than
// being trusted. A converter known to run past its input in the skipping policy
// (the C library's ISO-2022-CN-EXT decoder with "//IGNORE") is kFailed without being
// called. `stop`, when given and set, ends the loop between two windows.
IconvResult RunIconv(const char* to, const char* from, std::string_view input,
                     const std::atomic<bool>* stop = nullptr);

enum class IconvMatch { kCannotOpen, kDiffers, kEqual };

// Whether RunIconv(to, from, input) would be clean and give exactly `expected`,
// found window by window without holding the output. kDiffers also for any invalid,
// incomplete or irreversibly converted character.
IconvMatch IconvGivesExactly(const char* to, const char* from, std::string_view input,
                             std::string_view expected);

// Whether RunIconv(to, from, input) would be clean (kEqual) or not (kDiffers), found
// window by window without holding the output. A stop request (`stop` set) between
// two windows gives kDiffers.
IconvMatch IconvConvertsCleanly(const char* to, const char* from, std::string_view input,
                                const std::atomic<bool>* stop = nullptr);

// The output of a clean RunIconv(to, from, input), handed to `piece` window by window
// (at most 65,536 bytes each, every window whole characters) instead of being held:
// kEqual when the conversion was clean and every piece was taken. kDiffers for any
// invalid, incomplete or irreversibly converted character, a refused piece, or a stop
// request seen between two windows; the pieces handed over until then are not
// taken back.
IconvMatch IconvPieces(const char* to, const char* from, std::string_view input,
                       const std::function<bool(std::string_view)>& piece,
                       const std::atomic<bool>* stop = nullptr);

}  // namespace txtenc::detail
