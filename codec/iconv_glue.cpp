#include "codec/iconv_glue.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "codec/encoding_names.h"
#include "codec/iconv_cache.h"

namespace txtenc::detail {
namespace {

constexpr std::size_t kMaxWindow = 65536;
// A window is never smaller than this, so that one output character always fits
// (one input byte can become four or more output bytes).
constexpr std::size_t kMinWindow = 64;
// No single character needs this much room: a converter that still produces nothing
// in a window this large is broken.
constexpr std::size_t kLargestWindow = std::size_t{1} << 20;

// What one iconv call did, its counts checked against what it was given.
struct Step {
  bool sane = false;
  int error = 0;  // errno of a failed call, 0 on success
  std::size_t irreversible = 0;
  std::size_t consumed = 0;
  std::size_t produced = 0;
};

// One call over `in`/`inLeft` (null `in` for the flush call) into the window that
// starts at `outStart`. The pointers and counts must move together and stay within
// what was handed over; anything else is a broken converter.
Step CallIconv(iconv_t cd, char** in, std::size_t* inLeft, char* outStart, std::size_t window) {
  Step step;
  char* const inBefore = in != nullptr ? *in : nullptr;
  const std::size_t inLeftBefore = inLeft != nullptr ? *inLeft : 0;
  char* outPtr = outStart;
  std::size_t outLeft = window;
  errno = 0;
  const std::size_t rc = ::iconv(cd, in, inLeft, &outPtr, &outLeft);
  step.error = rc == static_cast<std::size_t>(-1) ? errno : 0;
  if (step.error == 0) step.irreversible = rc;
  if (outPtr < outStart || outLeft > window ||
      static_cast<std::size_t>(outPtr - outStart) != window - outLeft) {
    return step;
  }
  step.produced = window - outLeft;
  if (in != nullptr) {
    if (*in < inBefore || *inLeft > inLeftBefore ||
        static_cast<std::size_t>(*in - inBefore) != inLeftBefore - *inLeft) {
      return step;
    }
    step.consumed = inLeftBefore - *inLeft;
  }
  step.sane = true;
  return step;
}

// The body of RunIconv; false when the converter broke its contract.
bool Convert(iconv_t cd, std::string_view input, const std::atomic<bool>* stop,
             IconvResult& result) {
  std::string& out = result.output;
  std::size_t used = 0;
  char* in = const_cast<char*>(input.data());  // iconv's interface is not const-correct
  std::size_t inLeft = input.size();
  const std::size_t w = std::min(input.size(), kMaxWindow);
  std::size_t window = std::max(w, kMinWindow);
  bool clean = true;
  // Calls in a row that took no input. A converter may give back a character it
  // held before it reports the bytes that follow; one that keeps giving without
  // taking (the C library's Shift_JISX0213 decoder, on some malformed bytes) would
  // otherwise be called forever.
  int callsWithoutInput = 0;
  constexpr int kMostCallsWithoutInput = 8;
  // Room for what the tool's own conversions produce (at most half as much again as
  // the input, GBK to UTF-8), so that the output is not copied while it grows: one
  // copy of a large file is a pause no stop request could interrupt.
  out.reserve(input.size() + input.size() / 2 + kMinWindow);

  // The flush call: the shift sequence back to the initial state, and whatever
  // character the converter still holds back.
  auto flush = [&]() -> bool {
    for (std::size_t room = kMinWindow; room <= kLargestWindow; room *= 2) {
      out.resize(used + room);
      const Step step = CallIconv(cd, nullptr, nullptr, out.data() + used, room);
      if (!step.sane) return false;
      used += step.produced;
      if (step.error == E2BIG) continue;
      if (step.error != 0) clean = false;
      return true;
    }
    return false;
  };

  while (inLeft > 0) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      result.outcome = IconvOutcome::kStopped;
      return true;
    }
    out.resize(used + window);
    const Step step = CallIconv(cd, &in, &inLeft, out.data() + used, window);
    if (!step.sane) return false;
    used += step.produced;
    callsWithoutInput = step.consumed > 0 ? 0 : callsWithoutInput + 1;

    if (step.error == 0 || step.error == E2BIG) {
      if (step.irreversible > 0) clean = false;  // transliterated or otherwise irreversible
      if (callsWithoutInput > kMostCallsWithoutInput) return false;  // it gives without end
      if (step.consumed == 0 && step.produced == 0) {
        // A full window that took nothing at all needs more room, not another try;
        // a call that "succeeded" without taking anything is broken.
        if (step.error == 0 || window >= kLargestWindow) return false;
        window *= 2;
      } else {
        window = std::max(std::min(inLeft, w), kMinWindow);
      }
      continue;
    }
    // An invalid or incomplete sequence (with "//IGNORE" the C library reports the
    // skipped bytes only now, having consumed them).
    clean = false;
    // Retry where it stopped, while the converter still moves.
    if (step.consumed > 0 || (step.produced > 0 && callsWithoutInput < kMostCallsWithoutInput)) {
      continue;
    }
    // Nothing more converts: what the converter holds comes first, then the rest.
    if (!flush()) return false;
    out.resize(used);
    out.append(in, inLeft);
    used += inLeft;
    result.output.resize(used);
    result.clean = false;
    result.outcome = IconvOutcome::kConverted;
    return true;
  }
  if (!flush()) return false;
  out.resize(used);
  result.clean = clean;
  result.outcome = IconvOutcome::kConverted;
  return true;
}

// The C library's ISO-2022-CN-EXT decoder, told to skip what it cannot convert
// ("//IGNORE"), runs past the end of its input on malformed bytes until it faults.
// That pass is never run; the strict pass of the same decoder stays within bounds.
bool SkippingPassIsUnsafe(const char* to, const char* from) {
  return std::string_view(to).find("//IGNORE") != std::string_view::npos &&
         EqualsIgnoringAsciiCase(from, "ISO-2022-CN-EXT");
}

IconvMatch Check(const char* to, const char* from, std::string_view input,
                 const std::function<bool(std::string_view)>& piece,
                 const std::atomic<bool>* stop);

// A tag character (U+E0041) in UTF-8. U+E0000 to U+E007F are F3 A0 80 80 to F3 A0 81 BF.
constexpr std::string_view kTagInUtf8 = "\xF3\xA0\x81\x81";

bool HoldsTagInUtf8(std::string_view utf8) {
  for (std::size_t at = utf8.find("\xF3\xA0"); at != std::string_view::npos;
       at = utf8.find("\xF3\xA0", at + 1)) {
    if (at + 2 < utf8.size() && (utf8[at + 2] == '\x80' || utf8[at + 2] == '\x81')) return true;
  }
  return false;
}

// What the C library does with a tag character, asked of it once per name and thread:
// whether `name` can hold one (it converts from UTF-8 cleanly into something), and
// whether a conversion to `name` drops one without a word (it "converts" into nothing,
// with no error and no irreversible count: the converters to GBK, Big5, UCS-2 and the
// other sets that lack them do).
struct TagHandling {
  bool holds = false;
  bool dropsSilently = false;
};

TagHandling TagHandlingOf(const char* name) {
  thread_local std::unordered_map<std::string, TagHandling> known;
  const auto found = known.find(name);
  if (found != known.end()) return found->second;
  TagHandling handling;
  IconvLease cd(name, "UTF-8");
  if (cd.ok()) {
    IconvResult probe;
    if (Convert(cd.get(), kTagInUtf8, nullptr, probe) &&
        probe.outcome == IconvOutcome::kConverted && probe.clean) {
      handling.holds = !probe.output.empty();
      handling.dropsSilently = probe.output.empty();
    }
  }
  known.emplace(name, handling);
  return handling;
}

// A conversion that would drop a tag character without a word is not clean, or text
// holding one would lose it and be reported whole. Only a source that can hold one
// carries one; a source other than UTF-8 is looked at as UTF-8 window by window.
bool SkipsTagCharacters(const char* to, const char* from, std::string_view input,
                        const std::atomic<bool>* stop) {
  if (!TagHandlingOf(to).dropsSilently || !TagHandlingOf(from).holds) return false;
  if (EqualsIgnoringAsciiCase(from, "UTF-8")) return HoldsTagInUtf8(input);
  bool holds = false;
  Check("UTF-8", from, input,
        [&](std::string_view piece) {  // whole characters in every piece
          holds = HoldsTagInUtf8(piece);
          return !holds;
        },
        stop);
  return holds;
}

}  // namespace

IconvResult RunIconv(const char* to, const char* from, std::string_view input,
                     const std::atomic<bool>* stop) {
  IconvResult result;
  if (SkippingPassIsUnsafe(to, from)) {
    result.outcome = IconvOutcome::kFailed;
    return result;
  }
  IconvLease cd(to, from);
  if (!cd.ok()) return result;

  bool sane = false;
  try {
    sane = Convert(cd.get(), input, stop, result);
  } catch (const std::bad_alloc&) {
    sane = false;
  }
  if (!sane || result.outcome != IconvOutcome::kConverted) {
    if (!sane) result.outcome = IconvOutcome::kFailed;
    result.output.clear();
    result.clean = false;
  }
  if (result.clean && SkipsTagCharacters(to, from, input, stop)) result.clean = false;
  return result;
}

namespace {

// The body of IconvGivesExactly, IconvConvertsCleanly and IconvPieces: window by
// window, each window handed to `piece` as soon as it is produced.
IconvMatch Check(const char* to, const char* from, std::string_view input,
                 const std::function<bool(std::string_view)>& piece,
                 const std::atomic<bool>* stop) {
  IconvLease cd(to, from);
  if (!cd.ok()) return IconvMatch::kCannotOpen;
  if (SkipsTagCharacters(to, from, input, stop)) return IconvMatch::kDiffers;
  char window[kMaxWindow];
  char* in = const_cast<char*>(input.data());  // iconv's interface is not const-correct
  std::size_t inLeft = input.size();
  while (inLeft > 0) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return IconvMatch::kDiffers;
    char* outPtr = window;
    std::size_t outLeft = sizeof window;
    const std::size_t before = inLeft;
    const std::size_t rc = ::iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft);
    if (rc == static_cast<std::size_t>(-1) ? errno != E2BIG : rc > 0) return IconvMatch::kDiffers;
    const std::size_t produced = static_cast<std::size_t>(outPtr - window);
    if (produced == 0 && inLeft == before) return IconvMatch::kDiffers;  // stuck
    if (produced > 0 && !piece(std::string_view(window, produced))) return IconvMatch::kDiffers;
  }
  // The flush call, as RunIconv ends: a closing shift or a held-back character.
  char* outPtr = window;
  std::size_t outLeft = sizeof window;
  if (::iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
    return IconvMatch::kDiffers;
  }
  const std::size_t produced = static_cast<std::size_t>(outPtr - window);
  if (produced > 0 && !piece(std::string_view(window, produced))) return IconvMatch::kDiffers;
  return IconvMatch::kEqual;
}

}  // namespace

IconvMatch IconvGivesExactly(const char* to, const char* from, std::string_view input,
                             std::string_view expected) {
  std::size_t matched = 0;
  const IconvMatch match = Check(
      to, from, input,
      [&](std::string_view piece) {
        if (expected.substr(matched, piece.size()) != piece) return false;
        matched += piece.size();
        return true;
      },
      nullptr);
  if (match == IconvMatch::kEqual && matched != expected.size()) return IconvMatch::kDiffers;
  return match;
}

IconvMatch IconvConvertsCleanly(const char* to, const char* from, std::string_view input,
                                const std::atomic<bool>* stop) {
  return Check(to, from, input, [](std::string_view) { return true; }, stop);
}

IconvMatch IconvPieces(const char* to, const char* from, std::string_view input,
                       const std::function<bool(std::string_view)>& piece,
                       const std::atomic<bool>* stop) {
  return Check(to, from, input, piece, stop);
}

}  // namespace txtenc::detail
