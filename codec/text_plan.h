#pragma once
// What a conversion run does with one file's bytes, for the target "UTF-8" or "GBK":
// convert them (and to which bytes), find them already in the target, or leave them
// alone for one reason. Text goes from its detected encoding straight to the target
// through Unicode: strict decoding, strict encoding, so that nothing is skipped,
// replaced or guessed. Reads nothing and writes nothing.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace txtenc {

enum class PlanAction { kConvert, kAlready, kLeaveAlone };

enum class LeaveReason {
  kNone,
  kOtherEncoding,  // （可能是NAME编码）: the detector named an encoding outside the UTF
                   // and GB families, and the bytes are not plausibly Chinese GBK; or
                   // they read as common Hanzi but more like Korean, Japanese or Big5
                   // text (NAME EUC-KR, EUC-JP or BIG5), whatever the detector said
  kUnknown,        // 无法识别编码: no encoding fits the bytes that a run may assume
  kMaybeGbk,       // （可能已是GBK编码）
  kCannotConvert,  // （无法转换此编码）
  kNul,            // （内容含有空字符）
  kLoss,           // （转换会丢失字符）
  kReadBack,       // （写入后无法正确读回）
};

struct PlanOptions {
  bool utf8Mark = true;       // UTF-8 is written behind EF BB BF
  bool fromDetected = false;  // convert from other encodings the detector names
  bool checkReadBack = true;  // off only to measure what the check prevents
  // Keep TextPlan::text filled: for a file already in the target, whose bytes need
  // only a check, not a decode, and for text on its way to UTF-8, which otherwise
  // becomes the new bytes in place. Without this the text is empty in both cases.
  bool keepText = false;
  // Text on its way to UTF-8 with the mark, from more bytes than this, is checked
  // window by window instead of being decoded whole, and its new bytes are made again
  // by MakeBytes as they are written: a large file is then never held beside
  // its new bytes, half as large again. The new bytes are the same either way.
  std::size_t streamAbove = std::numeric_limits<std::size_t>::max();
  const std::atomic<bool>* stop = nullptr;
};

// New bytes that are made, not held: the body after `skip` bytes, converted from
// `from` to UTF-8, behind the mark; `size` bytes in all.
struct MadeBytes {
  std::string from;
  std::size_t skip = 0;
  std::uint64_t size = 0;
};

struct TextPlan {
  PlanAction action = PlanAction::kLeaveAlone;
  LeaveReason reason = LeaveReason::kNone;
  std::string source;     // the encoding the text is taken to be in ("GBK", "BIG5"...)
  std::string otherName;  // for kOtherEncoding: the name the detector gave
  std::string text;       // the text as UTF-8, when it was decoded and kept (keepText)
  std::string bytes;      // for kConvert: what the file is to hold, unless made:
  std::optional<MadeBytes> made;  // for kConvert above PlanOptions::streamAbove
  bool stopped = false;   // the stop request came first: nothing is decided
};

// Plans `bytes` (a whole file) for `target`, "UTF-8" or "GBK". May throw
// std::bad_alloc.
TextPlan PlanText(std::string_view bytes, const std::string& target, const PlanOptions& options);

// Hands the made new bytes of a plan of `bytes` (TextPlan::made) to `piece` in order,
// window by window. False when a piece was refused, the stop request came, or the
// bytes no longer convert as they did when the plan was made.
bool MakeBytes(std::string_view bytes, const MadeBytes& made,
               const std::function<bool(std::string_view)>& piece,
               const std::atomic<bool>* stop = nullptr);

}  // namespace txtenc
