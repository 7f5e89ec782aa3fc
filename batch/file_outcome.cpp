/*
 * Builds the record of what a run did with one file and turns it into the entry text a run
 * appends. The factories fill the struct's fields by position; LeftAloneByPlan turns a plan's
 * leave reason into a Reason through ReasonOf, and LeftAloneFor re-labels an existing outcome.
 * EntryText picks one of three shapes from the kind, and for a file left alone asks ReasonText for
 * the words.
 */
#include "batch/file_outcome.h"

#include <utility>

namespace txtenc {

FileOutcome FileOutcome::Converted(std::string detected, std::string target, std::string path) {
  // Braced initialisation follows FileOutcome's field order (kind, detected, target, reason,
  // named, path): reordering those fields would put these strings in the wrong members without any
  // error.
  return FileOutcome{
      OutcomeKind::kConverted, std::move(detected), std::move(target), Reason::kNone, {},
      std::move(path)};
}

FileOutcome FileOutcome::Already(std::string detected, std::string target, std::string path) {
  return FileOutcome{
      OutcomeKind::kAlready, std::move(detected), std::move(target), Reason::kNone, {},
      std::move(path)};
}

// Both names stay empty, which is what sends EntryText to the short form that shows only the
// reason.
FileOutcome FileOutcome::LeftAlone(Reason reason, std::string path) {
  return FileOutcome{OutcomeKind::kLeftAlone, {}, {}, reason, {}, std::move(path)};
}

FileOutcome FileOutcome::LeftAlone(std::string detected, std::string target, Reason reason,
                                   std::string path) {
  return FileOutcome{OutcomeKind::kLeftAlone, std::move(detected), std::move(target), reason, {},
                     std::move(path)};
}

FileOutcome FileOutcome::LeftAloneByPlan(const TextPlan& plan, std::string target,
                                         std::string path) {
  // With no encoding to name, the entry names none.
  if (plan.reason == LeaveReason::kUnknown) {
    return LeftAlone(Reason::kUnknownEncoding, std::move(path));
  }
  FileOutcome outcome =
      LeftAlone(plan.source, std::move(target), ReasonOf(plan.reason), std::move(path));
  // Only this reason's wording splices `named` into the text, so the other reasons leave it empty.
  if (plan.reason == LeaveReason::kOtherEncoding) outcome.named = plan.otherName;
  return outcome;
}

// Keeps the names and path but drops `named`, so an outcome first made as Converted can be turned
// into a write-failed or journal-failed entry that still shows "X >> Y".
FileOutcome FileOutcome::LeftAloneFor(Reason why) const {
  return LeftAlone(detected, target, why, path);
}

Reason ReasonOf(LeaveReason reason) {
  switch (reason) {
    case LeaveReason::kOtherEncoding:
      return Reason::kOtherEncoding;
    case LeaveReason::kUnknown:
      return Reason::kUnknownEncoding;
    case LeaveReason::kMaybeGbk:
      return Reason::kMaybeGbk;
    case LeaveReason::kCannotConvert:
      return Reason::kCannotConvert;
    case LeaveReason::kNul:
      return Reason::kNul;
    case LeaveReason::kLoss:
      return Reason::kLoss;
    case LeaveReason::kReadBack:
      return Reason::kReadBack;
    // kNone, and any value outside the listed enumerators, falls through to the return below.
    case LeaveReason::kNone:
      break;
  }
  return Reason::kNone;
}

std::string ReasonText(Reason reason, const std::string& named) {
  switch (reason) {
    case Reason::kNone:
      return {};
    case Reason::kUnreadable:
      return "文件无法读取";
    case Reason::kTooLarge:
      return "文件太大";
    case Reason::kReadOnly:
      return "文件只读";
    case Reason::kWriteFailed:
      return "写入失败";
    case Reason::kOriginalNotKept:
      return "无法保存原文件";
    case Reason::kUnknownEncoding:
      return "无法识别编码";
    case Reason::kOtherEncoding:
      return "可能是" + named + "编码";
    case Reason::kMaybeGbk:
      return "可能已是GBK编码";
    case Reason::kCannotConvert:
      return "无法转换此编码";
    case Reason::kNul:
      return "内容含有空字符";
    case Reason::kLoss:
      return "转换会丢失字符";
    case Reason::kReadBack:
      return "写入后无法正确读回";
    case Reason::kFolderUnreadable:
      return "文件目录无法读取";
    case Reason::kFolderChanged:
      return "文件目录在运行中被更改";
    case Reason::kPathTooLong:
      return "路径过长";
    case Reason::kLinkOutside:
      return "链接指向文件目录之外";
    case Reason::kLinkLoop:
      return "链接循环";
    case Reason::kDanglingLink:
      return "链接目标不存在";
    case Reason::kNotRegularFile:
      return "不是普通文件";
  }
  return {};
}

std::string EntryText(const FileOutcome& outcome) {
  switch (outcome.kind) {
    case OutcomeKind::kConverted:
      return "已修改编码【" + outcome.detected + " >> " + outcome.target + "】：" + outcome.path;
    case OutcomeKind::kAlready:
      return "无需修改编码【" + outcome.detected + " = " + outcome.target + "】：" + outcome.path;
    case OutcomeKind::kLeftAlone:
      break;
  }
  const std::string reason = ReasonText(outcome.reason, outcome.named);
  // Both names are empty only for the reason-only factory or an unknown encoding: for example,
  // LeftAlone(Reason::kTooLarge, "a.txt") gives the bracket with just the reason, then the path.
  if (outcome.detected.empty() && outcome.target.empty()) {
    return "未修改编码【" + reason + "】：" + outcome.path;
  }
  // Detected "GBK" and target "GBK" (a file that may already be GBK) gives " = "; different names
  // give " >> ", as in a converted entry.
  const char* between = outcome.detected == outcome.target ? " = " : " >> ";
  return "未修改编码【" + outcome.detected + between + outcome.target + "】（" + reason + "）：" +
         outcome.path;
}

}  // namespace txtenc
