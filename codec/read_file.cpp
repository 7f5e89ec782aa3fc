#include "codec/read_file.h"

#include <new>
#include <optional>
#include <utility>

#include "codec/convert.h"
#include "codec/detect.h"
#include "codec/encoding_names.h"
#include "codec/iconv_glue.h"
#include "codec/text_checks.h"

namespace txtenc {
namespace {

// The part of ReadTextFile that may run out of memory; the caller catches that.
TextFile ReadTextFileOrThrow(const std::string& path, const std::atomic<bool>* stop,
                             platform::FileRead* bytesRead) {
  TextFile file;
  platform::FileRead raw = platform::ReadRegularFile(path, stop);
  file.identity = raw.identity;
  switch (raw.status) {
    case platform::ReadStatus::kOk:
      break;
    case platform::ReadStatus::kStopped:
      file.stopped = true;
      return file;
    case platform::ReadStatus::kEmpty:
      file.outcome = ReadOutcome::kEmpty;
      return file;
    case platform::ReadStatus::kMissing:
      file.outcome = ReadOutcome::kMissing;
      return file;
    case platform::ReadStatus::kNotRegular:
    case platform::ReadStatus::kUnreadable:
    case platform::ReadStatus::kDeclined:  // nothing is told the size here: never
      file.outcome = ReadOutcome::kUnreadable;
      return file;
  }
  TextFile decoded = DecodeTextBytes(raw.bytes, stop);
  decoded.identity = file.identity;
  if (bytesRead != nullptr) *bytesRead = std::move(raw);
  return decoded;
}

}  // namespace

TextFile DecodeTextBytes(std::string_view bytes, const std::atomic<bool>* stop) {
  TextFile file;
  if (bytes.empty()) {
    file.outcome = ReadOutcome::kEmpty;
    return file;
  }
  file.outcome = ReadOutcome::kText;
  auto stopped = [&] {
    file.stopped = stop != nullptr && stop->load();
    return file.stopped;
  };
  if (stopped()) return file;
  Detection detection = DetectEncodingInDetail(bytes, DefaultEncodingName(), stop);
  if (stopped()) return file;
  file.encodingName = std::move(*detection.name);
  file.markLength = detection.bomLength;
  file.detectorName = std::move(detection.detectorName);
  if (file.encodingName == "UTF-8" && file.markLength == 0) {
    file.validUtf8 = IsValidUtf8(bytes);
    file.validGbk = IsValidGbk(bytes);
  }
  // The name and mark found above decide the conversion: the detector runs once. Its
  // fallback name, given where the detector refused the data, converts to the pivot
  // exactly as no name would: unchanged.
  Converted content = ConvertFromDetectedChecked(bytes, file.encodingName.c_str(), file.markLength,
                                                 DefaultEncodingName(), true, stop);
  if (content.stopped || stopped()) {
    file.stopped = true;
    return file;
  }
  file.lossless = content.lossless;
  const std::size_t nul = content.bytes.find('\0');
  file.cutAtNul = nul != std::string::npos;
  if (file.cutAtNul) content.bytes.resize(nul);  // cut in place: no second copy
  file.text = std::move(content.bytes);
  return file;
}

TextFile ReadTextFile(const std::string& path, const std::atomic<bool>* stop,
                      platform::FileRead* bytesRead) {
  try {
    return ReadTextFileOrThrow(path, stop, bytesRead);
  } catch (const std::bad_alloc&) {
    TextFile failed;
    failed.outcome = ReadOutcome::kUnreadable;
    return failed;
  }
}

}  // namespace txtenc
