#include "cli/log_entry.h"

#include <array>
#include <utility>

namespace txtenc::cli {
namespace {

constexpr std::string_view kOpen = "【";
constexpr std::string_view kClose = "】";
constexpr std::string_view kReasonOpen = "（";
constexpr std::string_view kReasonClose = "）";
constexpr std::string_view kColon = "：";

bool TakePrefix(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// Splits "X >> Y" or "X = Y"; false for anything else (a reason in the brackets).
bool SplitNames(std::string_view names, std::string* detected, std::string* target) {
  for (const std::string_view between : {std::string_view(" >> "), std::string_view(" = ")}) {
    const std::size_t at = names.find(between);
    if (at != std::string_view::npos) {
      *detected = names.substr(0, at);
      *target = names.substr(at + between.size());
      return true;
    }
  }
  return false;
}

}  // namespace

std::string ReasonKey(std::string_view reasonText) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kKeys = {{
      {"文件无法读取", "unreadable"},
      {"链接指向文件目录之外", "link_outside"},
      {"无法识别编码", "unknown_encoding"},
      {"内容含有空字符", "nul_byte"},
      {"转换会丢失字符", "would_lose_characters"},
      {"文件只读", "read_only"},
      {"写入失败", "write_failed"},
      {"无法保存原文件", "original_not_kept"},
      {"可能已是GBK编码", "maybe_gbk_already"},
      {"无法转换此编码", "cannot_convert_encoding"},
      {"写入后无法正确读回", "read_back_differs"},
      {"文件目录无法读取", "folder_unreadable"},
      {"路径过长", "path_too_long"},
      {"链接循环", "link_loop"},
      {"链接目标不存在", "dangling_link"},
      {"不是普通文件", "not_regular_file"},
      {"文件太大", "too_large"},
  }};
  for (const auto& [text, key] : kKeys) {
    if (reasonText == text) return std::string(key);
  }
  // 可能是NAME编码: the detector named another encoding.
  constexpr std::string_view kMaybe = "可能是";
  constexpr std::string_view kEncoding = "编码";
  if (reasonText.size() > kMaybe.size() + kEncoding.size() &&
      reasonText.substr(0, kMaybe.size()) == kMaybe &&
      reasonText.substr(reasonText.size() - kEncoding.size()) == kEncoding) {
    return "other_encoding";
  }
  return "unknown_reason";
}

const char* OutcomeKey(EntryOutcome outcome) {
  switch (outcome) {
    case EntryOutcome::kConverted:
      return "converted";
    case EntryOutcome::kAlready:
      return "already";
    case EntryOutcome::kLeftAlone:
      return "left_alone";
    case EntryOutcome::kNotAFile:
      break;
  }
  return "none";
}

LogEntry ParseLogEntry(std::string_view entry) {
  LogEntry parsed;
  std::string_view rest = entry;
  EntryOutcome outcome = EntryOutcome::kNotAFile;
  if (TakePrefix(rest, "已修改编码")) {
    outcome = EntryOutcome::kConverted;
  } else if (TakePrefix(rest, "无需修改编码")) {
    outcome = EntryOutcome::kAlready;
  } else if (TakePrefix(rest, "未修改编码")) {
    outcome = EntryOutcome::kLeftAlone;
  }
  // The bracketed part and the reason never hold a closing bracket; the path, which
  // may hold anything, comes last.
  const std::size_t close = rest.find(kClose);
  if (outcome == EntryOutcome::kNotAFile || !TakePrefix(rest, kOpen) ||
      close == std::string_view::npos) {
    return parsed;
  }
  const std::string_view bracketed = rest.substr(0, close - kOpen.size());
  rest.remove_prefix(close - kOpen.size() + kClose.size());
  if (!SplitNames(bracketed, &parsed.detected, &parsed.target)) {
    parsed.reasonText = bracketed;  // 未修改编码【REASON】：PATH
  }
  if (TakePrefix(rest, kReasonOpen)) {
    const std::size_t end = rest.find(kReasonClose);
    if (end == std::string_view::npos) return parsed;
    parsed.reasonText = rest.substr(0, end);
    rest.remove_prefix(end + kReasonClose.size());
  }
  if (!TakePrefix(rest, kColon)) return parsed;
  if ((outcome == EntryOutcome::kLeftAlone) == parsed.reasonText.empty()) return parsed;
  parsed.outcome = outcome;
  parsed.path = rest;
  if (!parsed.reasonText.empty()) parsed.reasonKey = ReasonKey(parsed.reasonText);
  return parsed;
}

}  // namespace txtenc::cli
