/*
 * Turns text into the exact bytes a file in a named encoding should hold, then replaces the file's
 * contents with them. WideFormFor maps UTF-16 and UTF-32 target names to a big-endian converter
 * name and the matching mark. EncodeForFileChecked picks that converter name and mark (or the
 * UTF-8 mark), converts the body unless source and target match, and puts the mark in front.
 * WriteFileBytes passes the result straight to the platform's all-or-nothing replace.
 */
#include "codec/write_file.h"

#include "codec/convert.h"
#include "codec/encoding_names.h"

namespace txtenc {
namespace {

struct WideForm {
  const char* converterName;
  std::string_view mark;
};

// The byte order of "UTF-16"/"UTF-32" files is fixed here, not left to the converter.
const WideForm* WideFormFor(std::string_view target) {
  using namespace std::string_view_literals;
  // Pairing a big-endian converter with the big-endian mark keeps the mark truthful about the
  // order of the bytes that follow.
  static constexpr WideForm kUtf16{"UTF-16BE", "\xFE\xFF"sv};
  static constexpr WideForm kUtf32{"UTF-32BE", "\x00\x00\xFE\xFF"sv};
  if (EqualsIgnoringAsciiCase(target, "UTF-16") || EqualsIgnoringAsciiCase(target, "UTF16")) {
    return &kUtf16;
  }
  if (EqualsIgnoringAsciiCase(target, "UTF-32") || EqualsIgnoringAsciiCase(target, "UTF32")) {
    return &kUtf32;
  }
  return nullptr;
}

}  // namespace

EncodedFile EncodeForFileChecked(std::string_view content, const char* source, const char* target,
                                 const std::atomic<bool>* stop) {
  // With no target there is no conversion and no mark, so the result counts as lossless.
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
  if (source != nullptr && EqualsIgnoringAsciiCase(source, targetName)) {
    body = Converted{std::string(content), true};  // same encoding: never converted
  } else {
    body = ConvertEncodingChecked(content, source, converterTarget, true, stop);
  }
  EncodedFile file;
  // A stopped conversion returns empty bytes with lossless false, so callers must check `stopped`
  // first.
  if (body.stopped) {
    file.stopped = true;
    return file;
  }
  file.lossless = body.lossless;
  file.bytes = std::move(body.bytes);  // the mark goes in front in place: no second copy
  // For targets other than UTF-8, UTF-16 and UTF-32, `mark` is still empty, so this insert adds
  // nothing.
  file.bytes.insert(0, mark);
  return file;
}

bool WriteFileBytes(const std::string& path, std::string_view bytes,
                    const platform::FileIdentity* expected, const std::atomic<bool>* stop) {
  return platform::ReplaceFileContents(path, bytes, expected, stop);
}

}  // namespace txtenc
