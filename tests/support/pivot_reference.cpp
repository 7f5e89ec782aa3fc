/*
 * Implements the reference helpers on top of the codec layer and platform::ReplaceFileContents.
 * Writing text for a file picks a converter target and a byte-order mark from the target name,
 * converts only when source and target differ, then puts the mark in front. Reading back checks
 * whether the bytes would decode to exactly the meant text, using a direct converter comparison
 * behind a UTF-8 mark and a full decode otherwise. Detection-then-conversion and the pivot check
 * both go through name resolution against DefaultEncodingName(), and every long step honours the
 * optional stop flag.
 */
#include "tests/support/pivot_reference.h"

#include <optional>

#include "codec/detect.h"
#include "codec/encoding_names.h"
#include "codec/iconv_glue.h"
#include "codec/read_file.h"

namespace txtenc {

namespace {

// The fixed-order converter name for a wide target and the mark written in front of its bytes.
struct WideForm {
  const char* converterName;
  std::string_view mark;
};

// The byte order of "UTF-16"/"UTF-32" files is fixed here, not left to the converter.
const WideForm* WideFormFor(std::string_view target) {
  using namespace std::string_view_literals;
  static constexpr WideForm kUtf16{"UTF-16BE", "\xFE\xFF"sv};
  // The sv literal keeps the leading NUL bytes, which would end a plain C string at once.
  static constexpr WideForm kUtf32{"UTF-32BE", "\x00\x00\xFE\xFF"sv};
  if (EqualsIgnoringAsciiCase(target, "UTF-16") || EqualsIgnoringAsciiCase(target, "UTF16")) {
    return &kUtf16;
  }
  if (EqualsIgnoringAsciiCase(target, "UTF-32") || EqualsIgnoringAsciiCase(target, "UTF32")) {
    return &kUtf32;
  }
  // Every other target, UTF-8 included, is converted under the name it was given.
  return nullptr;
}

}  // namespace

EncodedFile EncodeForFileChecked(std::string_view content, const char* source, const char* target,
                                 const std::atomic<bool>* stop) {
  // With no target the content comes back unchanged and lossless, with no mark.
  if (target == nullptr || *target == '\0') return EncodedFile{std::string(content), true};
  const std::string_view targetName(target);
  std::string_view mark;
  const char* converterTarget = target;
  if (const WideForm* wide = WideFormFor(targetName)) {
    converterTarget = wide->converterName;
    mark = wide->mark;
  } else if (EqualsIgnoringAsciiCase(targetName, "UTF-8") ||
             EqualsIgnoringAsciiCase(targetName, "UTF8")) {
    mark = "\xEF\xBB\xBF";
  }
  Converted body;
  // Compared against the full target name, so "utf16" and "UTF-16" differ and go through
  // conversion. The same-encoding path still gets its mark below: UTF-8 to UTF-8 gains EF BB BF.
  if (source != nullptr && EqualsIgnoringAsciiCase(source, targetName)) {
    body = Converted{std::string(content), true};  // same encoding: never converted
  } else {
    // Lenient conversion to the big-endian name for wide targets; a null source is passed through
    // as it is.
    body = ConvertEncodingChecked(content, source, converterTarget, true, stop);
  }
  EncodedFile file;
  // A stopped conversion returns empty bytes with only `stopped` set.
  if (body.stopped) {
    file.stopped = true;
    return file;
  }
  file.lossless = body.lossless;
  file.bytes = std::move(body.bytes);  // the mark goes in front in place: no second copy
  // For targets without a mark the mark is empty, and inserting it leaves the bytes as they are.
  file.bytes.insert(0, mark);
  return file;
}

bool WriteFileBytes(const std::string& path, std::string_view bytes,
                    const platform::FileIdentity* expected, const std::atomic<bool>* stop) {
  return platform::ReplaceFileContents(path, bytes, expected, stop);
}

bool DecodesExactlyTo(std::string_view bytes, std::string_view meant,
                      const std::atomic<bool>* stop) {
  std::size_t markLength = 0;
  // Only a UTF-8 mark, with both names resolved and different from each other, takes the direct
  // comparison; every other case uses the full decode.
  const char* marked = SniffByteOrderMark(bytes, &markLength);
  const char* from = ResolveEncodingName("UTF-8", nullptr);
  const char* to = ResolveEncodingName(DefaultEncodingName(), nullptr);
  if (marked != nullptr && std::string_view(marked) == "UTF-8" && from != nullptr &&
      to != nullptr && !EqualsIgnoringAsciiCase(from, to)) {
    const std::string_view body = bytes.substr(markLength);
    // Nothing after the mark reads back as the empty text; otherwise the strict pass
    // must be clean and give `meant`, which must be non-empty (an empty result counts
    // as lossy) and hold no NUL (the text would be cut there).
    if (body.empty()) return meant.empty();
    if (meant.empty() || meant.find('\0') != std::string_view::npos) return false;
    const detail::IconvMatch match = detail::IconvGivesExactly(to, from, body, meant);
    // If the converter cannot be opened, the code falls through to the full decode instead of
    // answering.
    if (match != detail::IconvMatch::kCannotOpen) return match == detail::IconvMatch::kEqual;
  }
  const TextFile again = DecodeTextBytes(bytes, stop);
  // A decode that stopped, lost characters or was cut at a NUL never counts as exact.
  return !again.stopped && again.lossless && !again.cutAtNul && again.text == meant;
}

Converted ConvertDetectedEncodingChecked(std::string_view input, const char* to, bool lenient,
                                         const std::atomic<bool>* stop) {
  std::size_t markLength = 0;
  const std::optional<std::string> detected = DetectEncoding(input, nullptr, &markLength, stop);
  // Checked after detection, so a stop during detection returns `stopped` before any conversion
  // starts.
  if (stop != nullptr && stop->load()) {
    Converted stopped;
    stopped.stopped = true;
    return stopped;
  }
  return ConvertFromDetectedChecked(input, detected ? detected->c_str() : nullptr, markLength, to,
                                    lenient, stop);
}

bool CanConvertToPivot(const char* name) {
  const char* resolved = ResolveEncodingName(name, nullptr);
  if (resolved == nullptr) return false;
  if (EqualsIgnoringAsciiCase(resolved, DefaultEncodingName())) return true;
  // Opening the pair with empty input only tests that the converter exists; nothing is converted.
  return detail::RunIconv(DefaultEncodingName(), resolved, {}).outcome !=
         detail::IconvOutcome::kCannotOpen;
}

}  // namespace txtenc
