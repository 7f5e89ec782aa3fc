#include "batch/decide_file.h"

#include <cstdint>
#include <limits>
#include <new>
#include <string_view>
#include <utility>

#include "batch/run_batch.h"
#include "codec/encoding_names.h"
#include "codec/read_file.h"
#include "codec/text_checks.h"
#include "codec/write_file.h"
#include "platform/file_status.h"
#include "platform/memory.h"
#include "platform/paths.h"

namespace txtenc {
namespace {

std::string NotChangedEntry(const std::string& reason, const std::string& path) {
  return "未修改编码【" + reason + "】：" + path;
}

// "X >> Y" as in a changed entry, or "X = Y" when the names are equal.
std::string NotChangedEntry(const std::string& detected, const std::string& target,
                            const std::string& why, const std::string& path) {
  const char* between = detected == target ? " = " : " >> ";
  return "未修改编码【" + detected + between + target + "】（" + why + "）：" + path;
}

// Multi-byte East Asian encodings outside the GB family, as the detector names
// them. Settling such a verdict between UTF-8 and GBK rescues nothing: a text the
// detector recognised as Big5 or Japanese would be rewritten as mojibake.
bool IsOtherEastAsian(std::string_view detectorName) {
  static constexpr std::string_view kNames[] = {
      "BIG5",   "BIG5-HKSCS", "EUC-TW", "SHIFT_JIS", "CP932", "EUC-JP",
      "EUC-KR", "UHC",        "CP949",  "JOHAB",     "CP950",
  };
  for (std::string_view name : kNames) {
    if (EqualsIgnoringAsciiCase(detectorName, name)) return true;
  }
  constexpr std::string_view kIso2022 = "ISO-2022-";
  return detectorName.size() > kIso2022.size() &&
         EqualsIgnoringAsciiCase(detectorName.substr(0, kIso2022.size()), kIso2022);
}

// The new bytes, read as the next run would read them, give exactly `meant`.
bool ReadsBackAs(std::string_view bytes, const std::string& meant, const std::atomic<bool>* stop) {
  return DecodesExactlyTo(bytes, meant, stop);
}

// Deciding a file holds several copies of it at once (its bytes, the text, the new
// bytes, and what reading them back gives): a file this many times larger than the
// memory the process can still take is left alone instead of ending the process.
constexpr std::uint64_t kCopiesHeld = 6;

bool FitsInMemory(const std::string& path) {
  const platform::PathStatus status = platform::StatusOf(path);
  if (status.kind != platform::PathKind::kFile || status.size <= 0) return true;
  const auto size = static_cast<std::uint64_t>(status.size);
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max() / kCopiesHeld;
  return platform::HasRoomFor(size > kLargest ? std::numeric_limits<std::uint64_t>::max()
                                              : size * kCopiesHeld);
}

bool Stopped(const DecideOptions& options) {
  return options.stop != nullptr && options.stop->load();
}

FileDecision Entry(std::string entry) {
  FileDecision decision;
  decision.entry = std::move(entry);
  return decision;
}

FileDecision StoppedDecision() {
  FileDecision decision;
  decision.stopped = true;
  return decision;
}

FileDecision DecideOrThrow(const std::string& path, const std::string& folderReal,
                           const std::string& target, const DecideOptions& options) {
  // A link may point anywhere; the run never writes outside the chosen folder.
  if (platform::IsLink(path) && !platform::IsWithin(platform::RealPath(path), folderReal)) {
    return Entry(NotChangedEntry("链接指向文件目录之外", path));
  }
  if (!FitsInMemory(path)) return Entry(NotChangedEntry("文件太大", path));
  platform::FileRead original;
  TextFile file =
      ReadTextFile(path, options.stop, options.keepOriginalUpTo > 0 ? &original : nullptr);
  if (original.bytes.size() > options.keepOriginalUpTo) {
    // Freed now, not kept for the conversion: assigning an empty one would keep the
    // string's buffer.
    platform::FileRead none;
    std::swap(original, none);
  }
  if (file.stopped) return StoppedDecision();
  if (file.outcome == ReadOutcome::kMissing || file.outcome == ReadOutcome::kUnreadable) {
    return Entry(NotChangedEntry("文件无法读取", path));
  }
  const std::string& detected = file.encodingName;
  if (IsOtherEastAsian(file.detectorName)) {
    return Entry(NotChangedEntry(detected, target, "可能是" + file.detectorName + "编码", path));
  }
  const bool unmarkedUtf8 = detected == "UTF-8" && file.markLength == 0;
  if (unmarkedUtf8 && !file.validUtf8) {
    return Entry(NotChangedEntry(detected, target, "不是有效的UTF-8", path));
  }
  if (detected == target) return Entry(UnchangedEntry(detected, target, path));
  if (unmarkedUtf8 && file.validGbk && target == DefaultEncodingName()) {
    return Entry(NotChangedEntry(detected, target, "可能已是GBK编码", path));
  }
  if (!CanConvertToPivot(detected.c_str())) {
    return Entry(NotChangedEntry(detected, target, "无法转换此编码", path));
  }
  if (file.cutAtNul) return Entry(NotChangedEntry(detected, target, "内容含有空字符", path));
  EncodedFile encoded =
      EncodeForFileChecked(file.text, DefaultEncodingName(), target.c_str(), options.stop);
  if (encoded.stopped || Stopped(options)) return StoppedDecision();
  if (!options.utf8Mark && target == "UTF-8" && encoded.bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
    encoded.bytes.erase(0, 3);  // the mark
  }
  if (!file.lossless || !encoded.lossless) {
    return Entry(NotChangedEntry(detected, target, "转换会丢失字符", path));
  }
  // No run may write what the next run would misread.
  if (options.checkReadBack && !ReadsBackAs(encoded.bytes, file.text, options.stop)) {
    if (Stopped(options)) return StoppedDecision();
    return Entry(NotChangedEntry(detected, target, "写入后无法正确读回", path));
  }
  FileDecision decision = Entry(ChangedEntry(detected, target, path));
  // A file that already holds exactly these bytes (GBK prose named "GB18030", on
  // its way to GBK) keeps its inode, its time and its hard links.
  if (platform::FileHoldsExactly(path, encoded.bytes, file.identity)) return decision;
  decision.replace = true;
  decision.bytes = std::move(encoded.bytes);
  decision.identity = file.identity;
  decision.writeFailedEntry = NotChangedEntry(detected, target, "写入失败", path);
  decision.journalFailedEntry = NotChangedEntry(detected, target, "无法保存原文件", path);
  if (original.status == platform::ReadStatus::kOk ||
      original.status == platform::ReadStatus::kEmpty) {
    decision.original = std::move(original);
  }
  return decision;
}

}  // namespace

FileDecision DecideFile(const std::string& path, const std::string& folderReal,
                        const std::string& target, const DecideOptions& options) {
  try {
    return DecideOrThrow(path, folderReal, target, options);
  } catch (const std::bad_alloc&) {
    return Entry(NotChangedEntry("文件无法读取", path));
  }
}

}  // namespace txtenc
