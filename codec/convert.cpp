#include "codec/convert.h"

#include <cstddef>
#include <optional>
#include <string>

#include "codec/detect.h"
#include "codec/encoding_names.h"
#include "codec/iconv_glue.h"

namespace txtenc {
namespace {

// Source names for the bytes after a byte-order mark, in the mark's own byte order:
// the converter must not guess it, since the mark is gone.
const char* SourceAfterMark(std::string_view mark) {
  if (mark == std::string_view("\xFF\xFE\x00\x00", 4)) return "UTF-32LE";
  if (mark == std::string_view("\x00\x00\xFE\xFF", 4)) return "UTF-32BE";
  if (mark == "\xFF\xFE") return "UTF-16LE";
  if (mark == "\xFE\xFF") return "UTF-16BE";
  return nullptr;
}

Converted Stopped() {
  Converted stopped;
  stopped.stopped = true;
  return stopped;
}

// One attempt with a source name as given: a clean strict conversion is the answer
// when there is one (it equals what the lenient policy would produce); otherwise the
// policy's own result, marked lossy.
// Without the lenient policy the strict pass is the whole answer.
std::optional<Converted> Attempt(const char* to, bool lenient, const char* from,
                                 std::string_view input, const std::atomic<bool>* stop) {
  detail::IconvResult strict = detail::RunIconv(to, from, input, stop);
  if (strict.outcome == detail::IconvOutcome::kCannotOpen) return std::nullopt;
  if (strict.outcome == detail::IconvOutcome::kStopped) return Stopped();
  if (strict.outcome == detail::IconvOutcome::kConverted && (strict.clean || !lenient)) {
    return Converted{std::move(strict.output), strict.clean};
  }
  if (!lenient) return std::nullopt;  // the strict pass failed
  const std::string policyTarget = std::string(to) + "//TRANSLIT//IGNORE";
  detail::IconvResult policy = detail::RunIconv(policyTarget.c_str(), from, input, stop);
  if (policy.outcome == detail::IconvOutcome::kStopped) return Stopped();
  if (policy.outcome != detail::IconvOutcome::kConverted) {
    // The policy's pass could not be used: the strict pass's prefix and untouched
    // rest is still a defined result, and marked lossy.
    if (strict.outcome != detail::IconvOutcome::kConverted) return std::nullopt;
    return Converted{std::move(strict.output), false};
  }
  return Converted{std::move(policy.output), false};
}

}  // namespace

Converted ConvertEncodingChecked(std::string_view input, const char* from, const char* to,
                                 bool lenient, const std::atomic<bool>* stop) {
  if (input.empty()) return Converted{std::string(), true};
  const char* fromName = ResolveEncodingName(from, nullptr);
  const char* toName = ResolveEncodingName(to, nullptr);
  if (fromName == nullptr || toName == nullptr || EqualsIgnoringAsciiCase(fromName, toName)) {
    return Converted{std::string(input), true};
  }
  // A pair the C library cannot open (it lacks some listed names) converts nothing.
  std::optional<Converted> result = Attempt(toName, lenient, fromName, input, stop);
  if (result && result->stopped) return std::move(*result);
  if (!result || result->bytes.empty()) return Converted{std::string(input), false};
  return std::move(*result);
}

Converted ConvertFromDetectedChecked(std::string_view input, const char* detected,
                                     std::size_t markLength, const char* to, bool lenient,
                                     const std::atomic<bool>* stop) {
  const char* toName = ResolveEncodingName(to, nullptr);
  const std::string_view mark = input.substr(0, markLength);
  input.remove_prefix(mark.size());
  if (detected == nullptr || *detected == '\0' || toName == nullptr) {
    return Converted{std::string(input), true};
  }
  const char* from = detected;
  if (const char* ordered = SourceAfterMark(mark)) from = ordered;
  return ConvertEncodingChecked(input, from, to, lenient, stop);
}

}  // namespace txtenc
