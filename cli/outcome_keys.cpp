#include "cli/outcome_keys.h"

#include <array>
#include <utility>

namespace txtenc::cli {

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

const char* OutcomeKey(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::kConverted:
      return "converted";
    case OutcomeKind::kAlready:
      return "already";
    case OutcomeKind::kLeftAlone:
      break;
  }
  return "left_alone";
}

}  // namespace txtenc::cli
