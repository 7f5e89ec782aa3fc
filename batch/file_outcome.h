#pragma once
// What a run did with one listed file, or with something its search left out, as
// data: the command line counts and prints it, the window shows its entry. The
// entry's text is made from it here and nowhere else.

#include <string>

#include "codec/text_plan.h"

namespace txtenc {

// Why a file was left alone, each worded in one place (ReasonText).
enum class Reason {
  kNone,
  kUnreadable,        // 文件无法读取
  kTooLarge,          // 文件太大: more than the memory left would hold while deciding it
  kReadOnly,          // 文件只读
  kWriteFailed,       // 写入失败
  kOriginalNotKept,   // 无法保存原文件: the journal could not keep its original
  kUnknownEncoding,   // 无法识别编码
  kOtherEncoding,     // 可能是NAME编码: the detector named NAME (FileOutcome::named)
  kMaybeGbk,          // 可能已是GBK编码
  kCannotConvert,     // 无法转换此编码
  kNul,               // 内容含有空字符
  kLoss,              // 转换会丢失字符
  kReadBack,          // 写入后无法正确读回
  kFolderUnreadable,  // 文件目录无法读取
  kFolderChanged,     // 文件目录在运行中被更改
  kPathTooLong,       // 路径过长
  kLinkOutside,       // 链接指向文件目录之外
  kLinkLoop,          // 链接循环
  kDanglingLink,      // 链接目标不存在
  kNotRegularFile,    // 不是普通文件 (the last)
};

enum class OutcomeKind {
  kConverted,  // 已修改编码【X >> Y】：PATH
  kAlready,    // 无需修改编码【X = Y】：PATH
  kLeftAlone,  // 未修改编码【X >> Y】（REASON）：PATH, or 未修改编码【REASON】：PATH
};

struct FileOutcome {
  OutcomeKind kind = OutcomeKind::kLeftAlone;
  std::string detected;           // X: what the file was read as; empty when the entry names none
  std::string target;             // Y: the run's target; empty when the entry names none
  Reason reason = Reason::kNone;  // why it was left alone
  std::string named;              // for Reason::kOtherEncoding: the encoding named
  std::string path;               // as listed

  static FileOutcome Converted(std::string detected, std::string target, std::string path);
  static FileOutcome Already(std::string detected, std::string target, std::string path);
  // Left alone for a reason that names no encoding.
  static FileOutcome LeftAlone(Reason reason, std::string path);
  // Left alone on its way from `detected` to `target` ("X = Y" when they are equal).
  static FileOutcome LeftAlone(std::string detected, std::string target, Reason reason,
                               std::string path);
  // Left alone for what the plan of its bytes says (see PlanText).
  static FileOutcome LeftAloneByPlan(const TextPlan& plan, std::string target, std::string path);
  // The same file and names, left alone for `why` after all (a write that failed).
  FileOutcome LeftAloneFor(Reason why) const;
};

// The reason as an entry words it; empty for Reason::kNone.
std::string ReasonText(Reason reason, const std::string& named = {});
// The reason a plan of a file's bytes gives for leaving it alone.
Reason ReasonOf(LeaveReason reason);

// The log entry, exactly as a run appends it.
std::string EntryText(const FileOutcome& outcome);

}  // namespace txtenc
