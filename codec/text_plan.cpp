#include "codec/text_plan.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "codec/detect.h"
#include "codec/encoding_names.h"
#include "codec/gbk_plausibility.h"
#include "codec/iconv_glue.h"
#include "codec/text_checks.h"

namespace txtenc {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

bool Stopped(const PlanOptions& options) { return options.stop != nullptr && options.stop->load(); }

bool Contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Multi-byte East Asian encodings outside the GB family, as the detector names them.
// Their bytes often form GBK pairs too, of other characters: never settled as GBK.
bool IsOtherEastAsian(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "BIG5",   "BIG5-HKSCS", "EUC-TW", "SHIFT_JIS", "CP932", "EUC-JP",
      "EUC-KR", "UHC",        "CP949",  "JOHAB",     "CP950",
  };
  for (std::string_view known : kNames) {
    if (EqualsIgnoringAsciiCase(name, known)) return true;
  }
  constexpr std::string_view kIso2022 = "ISO-2022-";
  return name.size() > kIso2022.size() &&
         EqualsIgnoringAsciiCase(name.substr(0, kIso2022.size()), kIso2022);
}

bool IsAscii(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The name iconv is opened with for a name the detection gave: the table's spelling
// where it lists the name, the detector's own otherwise (the C library knows
// "WINDOWS-1252", "UHC", "MAC-CENTRALEUROPE" by those names).
const char* ConverterName(const std::string& name) {
  const char* listed = ResolveEncodingName(name.c_str(), nullptr);
  return listed != nullptr ? listed : name.c_str();
}

// The bytes after a UTF-16/32 mark, in the mark's own byte order.
const char* SourceAfterMark(std::string_view bytes, std::size_t markLength) {
  const std::string_view mark = bytes.substr(0, markLength);
  if (mark == std::string_view("\xFF\xFE\x00\x00", 4)) return "UTF-32LE";
  if (mark == std::string_view("\x00\x00\xFE\xFF", 4)) return "UTF-32BE";
  if (mark == "\xFF\xFE") return "UTF-16LE";
  if (mark == "\xFE\xFF") return "UTF-16BE";
  return "UTF-8";
}

enum class Decoded { kOk, kInvalid, kCannotOpen, kStopped };

// Whether `body` decodes from `from` with every byte accounted for, as DecodeStrictly
// finds, without producing the text.
Decoded CheckStrictly(std::string_view body, const char* from, bool validUtf8,
                      const PlanOptions& options) {
  if (EqualsIgnoringAsciiCase(from, "UTF-8")) {
    return validUtf8 || IsValidUtf8(body) ? Decoded::kOk : Decoded::kInvalid;
  }
  if (body.empty()) return Decoded::kOk;
  switch (detail::IconvConvertsCleanly("UTF-8", from, body, options.stop)) {
    case detail::IconvMatch::kCannotOpen:
      return Decoded::kCannotOpen;
    case detail::IconvMatch::kEqual:
      return Decoded::kOk;
    case detail::IconvMatch::kDiffers:
      break;
  }
  return Stopped(options) ? Decoded::kStopped : Decoded::kInvalid;
}

// `body` from `from` to UTF-8, every byte accounted for. `validUtf8`: the body is
// known to be valid UTF-8.
Decoded DecodeStrictly(std::string_view body, const char* from, bool validUtf8,
                       const PlanOptions& options, std::string* text) {
  if (EqualsIgnoringAsciiCase(from, "UTF-8")) {
    if (!validUtf8 && !IsValidUtf8(body)) return Decoded::kInvalid;
    *text = std::string(body);
    return Decoded::kOk;
  }
  if (body.empty()) {
    text->clear();
    return Decoded::kOk;
  }
  detail::IconvResult r = detail::RunIconv("UTF-8", from, body, options.stop);
  if (r.outcome == detail::IconvOutcome::kCannotOpen) return Decoded::kCannotOpen;
  if (r.outcome == detail::IconvOutcome::kStopped) return Decoded::kStopped;
  if (r.outcome != detail::IconvOutcome::kConverted || !r.clean) return Decoded::kInvalid;
  *text = std::move(r.output);
  return Decoded::kOk;
}

// Decoded text that reads as text: no control characters but the usual white space,
// no C1 controls, private-use characters or replacement characters. What a wrong
// single-byte or double-byte guess tends to produce.
bool LooksLikeText(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    std::size_t length = 1;
    if (c >= 0xF0) {
      length = 4;
      cp = c & 0x07;
    } else if (c >= 0xE0) {
      length = 3;
      cp = c & 0x0F;
    } else if (c >= 0xC0) {
      length = 2;
      cp = c & 0x1F;
    }
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += length;
    if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r' && cp != '\f') return false;
    if ((cp >= 0x7F && cp <= 0x9F) || (cp >= 0xE000 && cp <= 0xF8FF) || cp == 0xFFFD) {
      return false;
    }
  }
  return true;
}

TextPlan LeaveAlone(LeaveReason reason, std::string source) {
  TextPlan plan;
  plan.reason = reason;
  plan.source = std::move(source);
  return plan;
}

TextPlan StoppedPlan() {
  TextPlan plan;
  plan.stopped = true;
  return plan;
}

// Left alone as text in another encoding, `name`, that a run does not convert from.
TextPlan LikelyOther(const std::string& name) {
  TextPlan plan = LeaveAlone(LeaveReason::kOtherEncoding, name);
  plan.otherName = name;
  return plan;
}

// Which encoding the text is taken to be in, and where its body starts; or the plan
// that leaves it alone.
struct Source {
  std::string name;            // as entries show it
  const char* from = nullptr;  // as iconv is opened with it
  std::size_t skip = 0;        // the mark's length
  bool other = false;          // named by the detector outside the UTF and GB families
  bool validUtf8 = false;      // the whole buffer was found to be valid UTF-8 already
};

std::optional<TextPlan> ChooseSource(std::string_view bytes, const Detection& detection,
                                     const PlanOptions& options, Source* source) {
  const std::string& verdict = detection.detectorName;
  if (detection.bomLength > 0) {
    source->name = *detection.name;
    source->from = SourceAfterMark(bytes, detection.bomLength);
    source->skip = detection.bomLength;
    return std::nullopt;
  }
  if (Contains(verdict, "UTF") || Contains(verdict, "GB")) {
    source->name = verdict;
    // A short GBK text that the detector takes for UTF-8 (its bytes are not UTF-8).
    if (verdict == "UTF-8") {
      source->validUtf8 = IsValidUtf8(bytes);
      if (!source->validUtf8) {
        if (const GbkJudgement gbk = JudgeGbk(bytes); !gbk.plausible) {
          return gbk.lookalike != nullptr ? LikelyOther(gbk.lookalike)
                                          : LeaveAlone(LeaveReason::kUnknown, {});
        }
        source->name = DefaultEncodingName();
      }
    } else if (verdict == "GB18030") {
      // The detector names a short Korean, Big5 or Japanese text so at times ("상대
      // 주소와 절대 주소를" in EUC-KR): its bytes are GBK too, and would convert
      // into other characters. Real Chinese text never reads better another way.
      if (const char* likelier = LikelierEastAsianEncoding(bytes)) return LikelyOther(likelier);
    }
    source->from = ResolveEncodingName(source->name.c_str(), nullptr);
    if (source->from == nullptr) return LeaveAlone(LeaveReason::kCannotConvert, source->name);
    return std::nullopt;
  }
  // Pure ASCII, or what the detector could not name or named as something else:
  // GBK only where the bytes are plausibly Chinese GBK text.
  if ((verdict.empty() || verdict == "ASCII") && IsAscii(bytes)) {
    source->name = DefaultEncodingName();
  } else if (*detection.name == "UTF-8" && !IsOtherEastAsian(verdict) && IsValidUtf8(bytes)) {
    // Settled as UTF-8, and valid UTF-8 with at least one multi-byte character: text
    // in a single-byte code page is almost never that by chance, while the detector
    // often takes a short UTF-8 text ("café au lait") for one.
    source->name = "UTF-8";
    source->validUtf8 = true;
  } else if (const GbkJudgement gbk = IsOtherEastAsian(verdict) ? GbkJudgement{} : JudgeGbk(bytes);
             gbk.plausible) {
    source->name = DefaultEncodingName();
  } else if (gbk.lookalike != nullptr) {
    // Common Hanzi as GBK, but more like Korean, Japanese or Big5 text: named so,
    // rather than as the code page the detector guessed or as nothing at all, and
    // never converted from that guess (its bytes would make Latin letters).
    return LikelyOther(gbk.lookalike);
  } else if (!verdict.empty() && options.fromDetected) {
    source->name = verdict;
    source->other = true;
  } else if (verdict.empty()) {
    return LeaveAlone(LeaveReason::kUnknown, {});
  } else {
    return LikelyOther(verdict);
  }
  source->from = ConverterName(source->name);
  return std::nullopt;
}

// The bytes `text` is written as in `target` (not UTF-8), or nullopt when a character
// is lost.
std::optional<std::string> EncodeStrictly(const std::string& text, const std::string& target,
                                          const PlanOptions& options, bool* stopped) {
  if (text.empty()) return std::string();
  detail::IconvResult r = detail::RunIconv(ResolveEncodingName(target.c_str(), target.c_str()),
                                           "UTF-8", text, options.stop);
  *stopped = r.outcome == detail::IconvOutcome::kStopped;
  if (r.outcome != detail::IconvOutcome::kConverted || !r.clean) return std::nullopt;
  return std::move(r.output);
}

// The next run over `bytes` finds exactly `text`, already in the target.
bool ReadsBackAs(const std::string& bytes, const std::string& text, const std::string& target,
                 const PlanOptions& options) {
  PlanOptions again = options;
  again.fromDetected = false;
  again.checkReadBack = false;
  again.keepText = true;
  const TextPlan next = PlanText(bytes, target, again);
  // Already in the target; or, for GBK text the detector names GB18030, converted
  // again to these same bytes, so that the next run changes nothing either.
  const bool fixedPoint = next.action == PlanAction::kConvert && next.bytes == bytes;
  return (next.action == PlanAction::kAlready || fixedPoint) && next.text == text;
}

// The plan for text on its way to UTF-8: the text itself is the new bytes, behind the
// mark when one is written. Unless the text is to be kept, it becomes the bytes in
// place (its buffer has room for the mark), so that a large file is not held a third
// time.
TextPlan PlanUtf8Bytes(std::string_view bytes, TextPlan plan, const PlanOptions& options) {
  const std::string_view mark = options.utf8Mark ? kUtf8Mark : std::string_view();
  const std::string& text = plan.text;
  // New bytes equal to the old ones are decided the same way again: nothing to read
  // back.
  const bool sameBytes = bytes.size() == mark.size() + text.size() &&
                         bytes.substr(0, mark.size()) == mark && bytes.substr(mark.size()) == text;
  if (options.checkReadBack && !sameBytes) {
    // Behind the mark, which alone decides the name, the rest is the text itself.
    const bool readsBack =
        options.utf8Mark ? IsValidUtf8(text) : ReadsBackAs(text, text, "UTF-8", options);
    if (!readsBack) {
      if (Stopped(options)) return StoppedPlan();
      return LeaveAlone(LeaveReason::kReadBack, plan.source);
    }
  }
  plan.action = PlanAction::kConvert;
  if (options.keepText || plan.text.capacity() - plan.text.size() < mark.size()) {
    // A string that grows reserves twice its size: the exact size, in a new one.
    plan.bytes.reserve(mark.size() + text.size());
    plan.bytes.append(mark).append(text);
    if (!options.keepText) plan.text = std::string();
  } else {
    plan.bytes = std::move(plan.text);
    plan.text = std::string();
    plan.bytes.insert(0, mark);
  }
  return plan;
}

// Text on its way to UTF-8 with the mark, from a large file: decoded window by
// window, each window looked at as the whole text would be and dropped, so that the
// text is never held. The same checks in the same order as for a decoded text: every
// byte decodes, no NUL, the new bytes read back as UTF-8 behind their mark.
bool Streams(std::string_view bytes, const Source& source, const std::string& target,
             const PlanOptions& options) {
  return target == "UTF-8" && options.utf8Mark && !options.keepText && !source.other &&
         source.name != target && bytes.size() > options.streamAbove &&
         !EqualsIgnoringAsciiCase(source.from, "UTF-8") && !bytes.starts_with(kUtf8Mark);
}

TextPlan PlanMadeBytes(std::string_view bytes, const Source& source, const PlanOptions& options) {
  std::uint64_t size = kUtf8Mark.size();
  bool nul = false;
  bool valid = true;
  const detail::IconvMatch match = detail::IconvPieces(
      "UTF-8", source.from, bytes.substr(source.skip),
      [&](std::string_view piece) {
        size += piece.size();
        nul = nul || piece.find('\0') != std::string_view::npos;
        valid = valid && IsValidUtf8(piece);
        return true;
      },
      options.stop);
  if (Stopped(options)) return StoppedPlan();
  if (match == detail::IconvMatch::kCannotOpen) {
    return LeaveAlone(LeaveReason::kCannotConvert, source.name);
  }
  if (match != detail::IconvMatch::kEqual) return LeaveAlone(LeaveReason::kLoss, source.name);
  if (nul) return LeaveAlone(LeaveReason::kNul, source.name);
  if (options.checkReadBack && !valid) return LeaveAlone(LeaveReason::kReadBack, source.name);
  TextPlan plan;
  plan.action = PlanAction::kConvert;
  plan.source = source.name;
  plan.made = MadeBytes{source.from, source.skip, size};
  return plan;
}

}  // namespace

bool MakeBytes(std::string_view bytes, const MadeBytes& made,
               const std::function<bool(std::string_view)>& piece, const std::atomic<bool>* stop) {
  return piece(kUtf8Mark) && detail::IconvPieces("UTF-8", made.from.c_str(),
                                                 bytes.substr(made.skip), piece,
                                                 stop) == detail::IconvMatch::kEqual;
}

TextPlan PlanText(std::string_view bytes, const std::string& target, const PlanOptions& options) {
  if (Stopped(options)) return StoppedPlan();
  const Detection detection = DetectEncodingInDetail(bytes, DefaultEncodingName(), options.stop);
  if (Stopped(options)) return StoppedPlan();
  Source source;
  if (std::optional<TextPlan> left = ChooseSource(bytes, detection, options, &source)) {
    return std::move(*left);
  }
  if (Streams(bytes, source, target, options)) return PlanMadeBytes(bytes, source, options);
  TextPlan plan;
  plan.source = source.name;
  const std::string_view body = bytes.substr(source.skip);
  // Text already in the target is left as it is, so only its bytes need checking.
  const bool checkOnly = source.name == target && !source.other && !options.keepText;
  // The whole buffer's check holds for the body when there is no mark.
  const bool validUtf8 = source.validUtf8 && source.skip == 0;
  const Decoded decoded = checkOnly
                              ? CheckStrictly(body, source.from, validUtf8, options)
                              : DecodeStrictly(body, source.from, validUtf8, options, &plan.text);
  if (decoded == Decoded::kStopped) return StoppedPlan();
  if (decoded == Decoded::kCannotOpen) return LeaveAlone(LeaveReason::kCannotConvert, source.name);
  if (source.other && (decoded != Decoded::kOk || !LooksLikeText(plan.text))) {
    // Asked to convert from the detector's name, but the bytes do not read as text in it.
    TextPlan other = LeaveAlone(LeaveReason::kOtherEncoding, source.name);
    other.otherName = source.name;
    return other;
  }
  if (decoded != Decoded::kOk) return LeaveAlone(LeaveReason::kLoss, source.name);
  if (source.name == target) {
    plan.action = PlanAction::kAlready;  // a NUL byte is valid in it too
    return plan;
  }
  if (plan.text.find('\0') != std::string::npos) return LeaveAlone(LeaveReason::kNul, source.name);
  if (target == "UTF-8") return PlanUtf8Bytes(bytes, std::move(plan), options);
  bool stopped = false;
  std::optional<std::string> encoded = EncodeStrictly(plan.text, target, options, &stopped);
  if (stopped || Stopped(options)) return StoppedPlan();
  if (!encoded) return LeaveAlone(LeaveReason::kLoss, source.name);
  // UTF-8 whose bytes are GBK as well ("猫" in GBK is "è" in UTF-8) may be GBK already.
  if (target == DefaultEncodingName() && source.name == "UTF-8" && detection.bomLength == 0 &&
      IsValidGbk(bytes)) {
    return LeaveAlone(LeaveReason::kMaybeGbk, source.name);
  }
  // New bytes equal to the old ones (GBK text the detector names GB18030, on its way
  // to GBK) are decided the same way again: nothing to read back.
  const bool sameBytes = *encoded == bytes;
  if (options.checkReadBack && !sameBytes && !ReadsBackAs(*encoded, plan.text, target, options)) {
    if (Stopped(options)) return StoppedPlan();
    return LeaveAlone(LeaveReason::kReadBack, source.name);
  }
  plan.action = PlanAction::kConvert;
  plan.bytes = std::move(*encoded);
  return plan;
}

}  // namespace txtenc
